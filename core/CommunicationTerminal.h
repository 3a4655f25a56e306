#pragma once
// Communication terminals: the connection through which a device reaches its
// instrument or data source, saved in one INI section by its class name; the
// terminal-class registry and the factory that recreates a terminal.
//
// Ownership: terminals are shared (std::shared_ptr): the owning device holds
// one reference, a settings form may hold a temporary one. A terminal holds no
// lock; exchanges through one port are kept apart by the port locks and the
// grouping of devices on polling threads.
//
// Capabilities of terminal kinds (the maker's memory reads, Modbus...) are
// separate abstract classes that a kind implements next to TCommunicationTerminal;
// users find them with dynamic_cast.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/LanguageManager.h"
#include "platform/Guid.h"

namespace mrl {

class TMemIniFile;
class TCommunicationTerminal;

class ICommunicationTerminal {
 public:
  virtual ~ICommunicationTerminal() = default;
  virtual void Save(TMemIniFile& aMemIniFile, const std::string& aSection) = 0;
  virtual void Load(const TMemIniFile& aMemIniFile, const std::string& aSection) = 0;
  // Through a file: opened as an in-memory INI, written back after Save.
  virtual void Save(const std::string& aFile, const std::string& aSection) = 0;
  virtual void Load(const std::string& aFile, const std::string& aSection) = 0;
};
using ICommunicationTerminalPtr = std::shared_ptr<ICommunicationTerminal>;

// The class reference of a terminal kind.
struct TCommunicationTerminalClassInfo {
  const char* ClassName;  // the exact text of the "Terminal" key
  std::shared_ptr<TCommunicationTerminal> (*Create)();
  std::string (*CommunicationTerminalName)();
};
using TCommunicationTerminalClass = const TCommunicationTerminalClassInfo*;

// Declares the class reference of a terminal kind inside its class; the kind
// also declares `static std::string CommunicationTerminalName();` (or
// inherits it).
#define MRL_COMMUNICATION_TERMINAL_CLASS(T)                                                \
 public:                                                                                   \
  static ::mrl::TCommunicationTerminalClass StaticClass() {                                \
    static const ::mrl::TCommunicationTerminalClassInfo info{                              \
        #T, []() -> std::shared_ptr<::mrl::TCommunicationTerminal> {                       \
          return std::make_shared<T>();                                                    \
        },                                                                                 \
        &T::CommunicationTerminalName};                                                    \
    return &info;                                                                          \
  }                                                                                        \
  ::mrl::TCommunicationTerminalClass ClassType() const override { return StaticClass(); }

// The base terminal; on its own it stands for "no connection".
//
// A kind that overrides one Save or Load overload hides the others in its own
// scope; add `using TCommunicationTerminal::Save;` (and Load) to the kind.
class TCommunicationTerminal : public ICommunicationTerminal {
 public:
  TCommunicationTerminal() = default;
  ~TCommunicationTerminal() override = default;

  static TCommunicationTerminalClass StaticClass();
  virtual TCommunicationTerminalClass ClassType() const { return StaticClass(); }

  const char* ClassName() const { return ClassType()->ClassName; }

  // "[name]" with the class's CommunicationTerminalName; kinds append their
  // address.
  virtual std::string Description() const;
  // Erases the section, then "Terminal" = the class name; kinds call this
  // first and then write their keys.
  void Save(TMemIniFile& aMemIniFile, const std::string& aSection) override;
  // The base reads nothing; kinds read their keys with the current values as
  // defaults.
  void Load(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Save(const std::string& aFile, const std::string& aSection) override;
  void Load(const std::string& aFile, const std::string& aSection) override;

  // "Отсутствует" / "None".
  static std::string CommunicationTerminalName();

  // A new terminal of the class named by the section's "Terminal" key
  // (compared without regard to case), or a plain TCommunicationTerminal when
  // the key is missing or names no registered class; then its Load.
  static std::shared_ptr<TCommunicationTerminal> LoadCommunicationTerminal(
      const TMemIniFile& aMemIniFile, const std::string& aSection);
  static std::shared_ptr<TCommunicationTerminal> LoadCommunicationTerminal(
      const std::string& aFile, const std::string& aSection);
};

// Appends the class; each class is registered once, from its unit's
// Register... function, before any device is loaded.
void RegisterCommunicationTerminalClass(TCommunicationTerminalClass aClass);
// The first registered class whose name matches without regard to case; null
// when none.
TCommunicationTerminalClass FindCommunicationTerminalClass(const std::string& aClassName);
const std::vector<TCommunicationTerminalClass>& CommunicationTerminalClasses();
// Drops the classes registered after the first aCount (see core/Kinds.h).
void CutCommunicationTerminalClassesBackTo(std::size_t aCount);
// The CommunicationTerminalName of every class joined by ", ".
std::string CommunicationTerminalNames(const std::vector<TCommunicationTerminalClass>& aClasses);

// The class of a terminal object; null for a null pointer.
TCommunicationTerminalClass CommunicationTerminalClassOf(const ICommunicationTerminal* aTerminal);

// What the device model asks of particular terminal kinds, implemented by
// those kinds next to TCommunicationTerminal.
//
// The serial terminals (the maker's COM terminal, Modbus RTU and ASCII).
class ISerialCommunicationTerminal {
 public:
  virtual ~ISerialCommunicationTerminal() = default;
  virtual std::string PortName() const = 0;
};
// The terminals that reach their instrument or peer by a network host (the
// maker's UDP and Wi-Fi terminals, Modbus TCP, the remote-instance Ethernet
// and MQTT terminals); the polling threads group their devices by it.
class IHostCommunicationTerminal {
 public:
  virtual ~IHostCommunicationTerminal() = default;
  virtual std::string Host() const = 0;
};
// The internal terminal of a device fed by a data-source device.
class IInternalCommunicationTerminal {
 public:
  virtual ~IInternalCommunicationTerminal() = default;
  virtual TGUID DataSource() const = 0;  // GUID of the data-source device
  virtual int32_t ClientAddress() const = 0;
};

MRL_RESOURCESTRING(rsCommunicationTerminalNone, "Отсутствует");

}  // namespace mrl
