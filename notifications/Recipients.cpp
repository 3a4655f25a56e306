/*
 * Reads, writes and copies named recipient lists. SaveRecipients and LoadRecipients handle the
 * GUID and name and pass the entries to the virtual SaveEntries and LoadEntries; Assign leaves
 * them to AssignEntries in the same way. Entries sit under keys numbered from 0, and a load stops
 * at the first missing number, so the numbers must run without a gap.
 */
#include "notifications/Recipients.h"

#include "core/IniFiles.h"
#include "platform/Numbers.h"

namespace mrl {

namespace {

std::string Key(const char* aPrefix, std::size_t aIndex) { return aPrefix + UIntToStr(aIndex); }

}  // namespace

TRecipients::TRecipients() : FGUID(NewGUID()) {}

std::string TRecipients::Description() const { return FName + " (" + UIntToStr(Count()) + ")"; }

void TRecipients::SaveRecipients(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  // Without the erase, a list that shrank from three entries to two would leave key number 2
  // behind, and the next load would bring that entry back.
  aMemIniFile.EraseSection(aSection);
  aMemIniFile.WriteGUID(aSection, "GUID", FGUID);
  aMemIniFile.WriteString(aSection, "Name", FName);
  SaveEntries(aMemIniFile, aSection);
}

void TRecipients::LoadRecipients(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  FGUID = aMemIniFile.ReadGUID(aSection, "GUID", FGUID);
  FName = aMemIniFile.ReadString(aSection, "Name", FName);
  LoadEntries(aMemIniFile, aSection);
}

void TRecipients::Assign(const TRecipients& aSource) {
  // Copying the GUID as well would give two lists one identity, and a lookup by GUID could not
  // tell them apart.
  FName = aSource.FName;
  AssignEntries(aSource);
}

template <const char* K>
void TStringRecipients<K>::SaveEntries(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  for (std::size_t i = 0; i < FEntries.size(); ++i) aMemIniFile.WriteString(aSection, Key(K, i), FEntries[i]);
}

template <const char* K>
void TStringRecipients<K>::LoadEntries(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  FEntries.clear();
  for (std::size_t i = 0; aMemIniFile.ValueExists(aSection, Key(K, i)); ++i)
    FEntries.push_back(aMemIniFile.ReadString(aSection, Key(K, i), ""));
}

// The template's member bodies are in this file, so both key variants are instantiated here for
// other translation units to link against.
template class TStringRecipients<kEmailKey>;
template class TStringRecipients<kNumberKey>;

void TEmailRecipients::AssignEntries(const TRecipients& aSource) {
  // A list of another kind makes the cast null: the entries held stay as they are, although Assign
  // has already taken the name.
  if (const auto* source = dynamic_cast<const TEmailRecipients*>(&aSource)) FEntries = source->FEntries;
}

void TSMSRecipients::AssignEntries(const TRecipients& aSource) {
  if (const auto* source = dynamic_cast<const TSMSRecipients*>(&aSource)) FEntries = source->FEntries;
}

std::string TRecipientChat::Description() const {
  return Comment.empty() ? ChatID : Comment + " [" + ChatID + "]";
}

void TChatRecipients::SaveEntries(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  for (std::size_t i = 0; i < FChats.size(); ++i) {
    aMemIniFile.WriteString(aSection, Key("ChatID", i), FChats[i].ChatID);
    aMemIniFile.WriteString(aSection, Key("Comment", i), FChats[i].Comment);
  }
}

void TChatRecipients::LoadEntries(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  FChats.clear();
  // ChatID alone decides whether entry i exists; a missing Comment is read as empty and does not
  // end the list.
  for (std::size_t i = 0; aMemIniFile.ValueExists(aSection, Key("ChatID", i)); ++i)
    FChats.push_back({aMemIniFile.ReadString(aSection, Key("ChatID", i), ""),
                      aMemIniFile.ReadString(aSection, Key("Comment", i), "")});
}

void TTelegramRecipients::AssignEntries(const TRecipients& aSource) {
  if (const auto* source = dynamic_cast<const TTelegramRecipients*>(&aSource)) FChats = source->FChats;
}

void TViberRecipients::AssignEntries(const TRecipients& aSource) {
  if (const auto* source = dynamic_cast<const TViberRecipients*>(&aSource)) FChats = source->FChats;
}

}  // namespace mrl
