// The loopback UDP instrument of the transport tests, built into this test
// program too so the models are polled through the real UDP terminal.
#include "../../communication/TalvoInstrument.cpp"
