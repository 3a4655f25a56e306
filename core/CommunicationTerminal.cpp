/*
 * Keeps the registry of terminal kinds, and turns a terminal into an INI section and back. Saving
 * puts the class name into the section; loading looks that name up, creates the object through its
 * class reference and lets it read its own keys from the same section. A kind must therefore be
 * registered before its section is loaded, or the section yields the plain base terminal. The
 * registry takes no lock of its own.
 */
#include "core/CommunicationTerminal.h"

#include "core/CoreUnits.h"
#include <algorithm>

#include "core/IniFiles.h"
#include "platform/Text.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{{&rsCommunicationTerminalNone, "None"}};

// Built on first use, so a registration that runs during the static initialisation of another unit
// still finds a live list.
std::vector<TCommunicationTerminalClass>& TerminalClassList() {
  static std::vector<TCommunicationTerminalClass> list;
  return list;
}

}  // namespace

void units::CommunicationTerminalUnit() {}

// The address of this one static record is the identity of the class; class references are
// compared as pointers.
TCommunicationTerminalClass TCommunicationTerminal::StaticClass() {
  static const TCommunicationTerminalClassInfo info{
      "TCommunicationTerminal",
      []() -> std::shared_ptr<TCommunicationTerminal> { return std::make_shared<TCommunicationTerminal>(); },
      &TCommunicationTerminal::CommunicationTerminalName};
  return &info;
}

std::string TCommunicationTerminal::Description() const {
  return "[" + ClassType()->CommunicationTerminalName() + "]";
}

void TCommunicationTerminal::Save(TMemIniFile& aMemIniFile, const std::string& aSection) {
  // Without the erase, keys of the kind saved here before would stay next to the new ones.
  aMemIniFile.EraseSection(aSection);
  aMemIniFile.WriteString(aSection, "Terminal", ClassName());
}

void TCommunicationTerminal::Load(const TMemIniFile& aMemIniFile, const std::string& aSection) {}

void TCommunicationTerminal::Save(const std::string& aFile, const std::string& aSection) {
  TMemIniFile ini(aFile);
  // A virtual call, so the kind's own keys are written too; nothing reaches the disk before
  // UpdateFile.
  Save(ini, aSection);
  ini.UpdateFile();
}

void TCommunicationTerminal::Load(const std::string& aFile, const std::string& aSection) {
  const TMemIniFile ini(aFile);
  Load(ini, aSection);
}

std::string TCommunicationTerminal::CommunicationTerminalName() { return LoadResString(rsCommunicationTerminalNone); }

std::shared_ptr<TCommunicationTerminal> TCommunicationTerminal::LoadCommunicationTerminal(
    const TMemIniFile& aMemIniFile, const std::string& aSection) {
  const std::string name = aMemIniFile.ReadString(aSection, "Terminal", "");
  TCommunicationTerminalClass terminalClass = FindCommunicationTerminalClass(name);
  std::shared_ptr<TCommunicationTerminal> terminal =
      terminalClass != nullptr ? terminalClass->Create() : std::make_shared<TCommunicationTerminal>();
  terminal->Load(aMemIniFile, aSection);
  return terminal;
}

std::shared_ptr<TCommunicationTerminal> TCommunicationTerminal::LoadCommunicationTerminal(
    const std::string& aFile, const std::string& aSection) {
  const TMemIniFile ini(aFile);
  return LoadCommunicationTerminal(ini, aSection);
}

void RegisterCommunicationTerminalClass(TCommunicationTerminalClass aClass) { TerminalClassList().push_back(aClass); }

void CutCommunicationTerminalClassesBackTo(std::size_t aCount) {
  // Classes are only appended, so cutting the tail removes the latest ones: 5 registered and a
  // count of 3 leaves the first 3. The test keeps resize from growing the list with null entries,
  // which the search would dereference.
  if (aCount < TerminalClassList().size()) TerminalClassList().resize(aCount);
}

TCommunicationTerminalClass FindCommunicationTerminalClass(const std::string& aClassName) {
  // A missing "Terminal" key arrives here as an empty name and so ends in the base terminal.
  if (aClassName.empty()) return nullptr;
  const std::string wanted = UpperCase(aClassName);
  for (TCommunicationTerminalClass c : TerminalClassList())
    if (UpperCase(c->ClassName) == wanted) return c;
  return nullptr;
}

const std::vector<TCommunicationTerminalClass>& CommunicationTerminalClasses() { return TerminalClassList(); }

std::string CommunicationTerminalNames(const std::vector<TCommunicationTerminalClass>& aClasses) {
  std::string result;
  for (TCommunicationTerminalClass c : aClasses) {
    if (!result.empty()) result += ", ";
    result += c->CommunicationTerminalName();
  }
  return result;
}

TCommunicationTerminalClass CommunicationTerminalClassOf(const ICommunicationTerminal* aTerminal) {
  // Null also comes back for an object that implements the interface without deriving from
  // TCommunicationTerminal.
  const auto* terminal = dynamic_cast<const TCommunicationTerminal*>(aTerminal);
  return terminal != nullptr ? terminal->ClassType() : nullptr;
}

}  // namespace mrl
