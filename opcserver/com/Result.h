/*
 * Defines the result codes as signed 32-bit constants, with two tests that sort them by sign
 * alone. A code therefore counts as success or failure by its top bit, whatever its name or group
 * says.
 */
#pragma once
// Result codes as the OPC interfaces speak them: 32-bit, the top bit set on
// failure. The values are fixed by what clients compare against.
#include <cstdint>

namespace mrl::com {

using HRESULT = int32_t;

// Failure codes exceed the largest int32_t, so the cast wraps them to negative numbers: 0x80004005
// becomes -2147467259.
constexpr HRESULT MakeResult(uint32_t aCode) { return static_cast<HRESULT>(aCode); }
// Positive codes pass too, so a caller that needs plain success has to compare with S_OK.
constexpr bool Succeeded(HRESULT aResult) { return aResult >= 0; }
constexpr bool Failed(HRESULT aResult) { return aResult < 0; }

// The general codes.
inline constexpr HRESULT S_OK = 0;
// A success by sign: Succeeded(S_FALSE) is true.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeResult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeResult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeResult(0x80004003);
inline constexpr HRESULT E_ABORT = MakeResult(0x80004004);
inline constexpr HRESULT E_FAIL = MakeResult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeResult(0x8000FFFF);
// The 0x8007 prefix wraps a Win32 error number in the low 16 bits: 5 here, then 6, 14 and 87
// (0x57) in the next three.
inline constexpr HRESULT E_ACCESSDENIED = MakeResult(0x80070005);
inline constexpr HRESULT E_HANDLE = MakeResult(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = MakeResult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeResult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeResult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeResult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeResult(0x80040154);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = MakeResult(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = MakeResult(0x80040201);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = MakeResult(0x80040202);
inline constexpr HRESULT CO_E_OBJNOTCONNECTED = MakeResult(0x800401FD);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeResult(0x80020005);
inline constexpr HRESULT DISP_E_OVERFLOW = MakeResult(0x8002000A);

// OPC's own codes.
inline constexpr HRESULT OPC_S_UNSUPPORTEDRATE = MakeResult(0x0004000D);
// With the top bit clear this is 262158, so Succeeded accepts it and only a direct comparison
// shows the condition.
inline constexpr HRESULT OPC_S_CLAMP = MakeResult(0x0004000E);
inline constexpr HRESULT OPC_S_INUSE = MakeResult(0x0004000F);
// This code and the next two differ from the CONNECT_E_ codes 0x80040200 to 0x80040202 only in the
// top bit, so compare whole values, not the low 16 bits.
inline constexpr HRESULT OPC_S_ALREADYACKED = MakeResult(0x00040200);
inline constexpr HRESULT OPC_S_INVALIDBUFFERTIME = MakeResult(0x00040201);
inline constexpr HRESULT OPC_S_INVALIDMAXSIZE = MakeResult(0x00040202);
// 0xC sets bits 31 and 30; bit 31 alone makes these codes negative, and so failures.
inline constexpr HRESULT OPC_E_INVALIDHANDLE = MakeResult(0xC0040001);
inline constexpr HRESULT OPC_E_BADTYPE = MakeResult(0xC0040004);
inline constexpr HRESULT OPC_E_PUBLIC = MakeResult(0xC0040005);
inline constexpr HRESULT OPC_E_BADRIGHTS = MakeResult(0xC0040006);
inline constexpr HRESULT OPC_E_UNKNOWNITEMID = MakeResult(0xC0040007);
inline constexpr HRESULT OPC_E_INVALIDITEMID = MakeResult(0xC0040008);
inline constexpr HRESULT OPC_E_INVALIDFILTER = MakeResult(0xC0040009);
inline constexpr HRESULT OPC_E_UNKNOWNPATH = MakeResult(0xC004000A);
inline constexpr HRESULT OPC_E_RANGE = MakeResult(0xC004000B);
inline constexpr HRESULT OPC_E_DUPLICATENAME = MakeResult(0xC004000C);
inline constexpr HRESULT OPC_E_INVALIDCONFIGFILE = MakeResult(0xC0040010);
inline constexpr HRESULT OPC_E_NOTFOUND = MakeResult(0xC0040011);
inline constexpr HRESULT OPC_E_INVALID_PID = MakeResult(0xC0040203);
inline constexpr HRESULT OPC_E_INVALIDTIME = MakeResult(0xC0040204);
inline constexpr HRESULT OPC_E_BUSY = MakeResult(0xC0040205);
inline constexpr HRESULT OPC_E_NOINFO = MakeResult(0xC0040206);
// History's.
inline constexpr HRESULT OPC_S_NODATA = MakeResult(0x40041002);
// The leading 4 sets bit 30 but not bit 31, so this is a success, and a reader that checks only
// Succeeded misses that more data remains.
inline constexpr HRESULT OPC_S_MOREDATA = MakeResult(0x40041003);
inline constexpr HRESULT OPC_S_CURRENTVALUE = MakeResult(0x40041005);
// The top bit is set here, so Failed is true despite the W in the name.
inline constexpr HRESULT OPC_W_NOFILTER = MakeResult(0x80041007);
inline constexpr HRESULT OPC_E_INVALIDATTRID = MakeResult(0xC004100C);

// The station's own: an interface family switched off by the settings, and
// an object the logged-on user may not see (severity and customer bits set,
// facility 0x051).
inline constexpr HRESULT MRL_E_DA2DOWN = MakeResult(0xA0510101);
// 0xA sets bits 31 and 29, 051 is the facility and 0102 the code. Bit 29 is clear in all the codes
// above, so these values cannot collide with them.
inline constexpr HRESULT MRL_E_HDADOWN = MakeResult(0xA0510102);
inline constexpr HRESULT MRL_E_AEDOWN = MakeResult(0xA0510103);
// Its low word starts a separate 0x02xx group, apart from the 0x01xx codes for switched-off
// families.
inline constexpr HRESULT MRL_E_INACCESSIBLE = MakeResult(0xA0510201);

}  // namespace mrl::com
