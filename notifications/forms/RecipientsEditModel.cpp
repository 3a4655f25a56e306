/*
 * Holds the editing rules of one recipient list apart from the widgets. The constructor clones the
 * source list and settles its kind, and that kind then picks the concrete list type in each
 * command. Adding, replacing, deleting and moving touch only the clone, so the source stays as it
 * was until the caller passes a list to WriteTo. The name lives beside the clone and joins the
 * entries again at that point. The English texts of the dialog and the two helpers for phone
 * numbers and "%s" texts are here as well.
 */
#include "notifications/forms/RecipientsEditModel.h"

#include <stdexcept>

namespace mrl {

namespace {
// Each pair is keyed by the address of a resource string, not by its text. A text that carries
// "%s" must keep it in its English twin, because WithValue returns a text without the mark
// unchanged and the value would not appear.
const TEnglishTwins kTwins{
    {&rsRecipientsCaption, "Recipient list"},
    {&rsRecipientsListName, "List name"},
    {&rsRecipientsAdd, "Add recipient"},
    {&rsRecipientsDelete, "Delete recipient"},
    {&rsRecipientsEdit, "Edit recipient"},
    {&rsRecipientsMoveDown, "Move down"},
    {&rsRecipientsMoveUp, "Move up"},
    {&rsRecipient, "Recipient"},
    {&rsRecipientEmail, "Email address"},
    {&rsRecipientPhone, "Telephone number in international format"},
    {&rsRecipientChatID, "Chat identifier"},
    {&rsRecipientComment, "Comment"},
    {&rsRecipientInvalidPhone, "Invalid phone number format!"},
    {&rsRecipientDeleteQuestion, "Delete \"%s\" from repicient list?"},
    {&rsRecipientsListsLabel, "Recipient list"},
    {&rsRecipientsListAdd, "Add recipient list"},
    {&rsRecipientsListRemove, "Remove recipient list"},
    {&rsRecipientsListEdit, "Edit recipient list"},
    {&rsRecipientsListDeleteQuestion, "Delete recipient list \"%s\"?"},
    {&rsRecipientsTab, "Recipients"},
    {&rsSenderTab, "Sender"},
    {&rsTestCaption, "Test"},
};
}  // namespace

// The empty test comes first because aText[0] is read right after it. The loop starts at 1, past
// the plus: "+7900" passes, "+7 900" stops at index 2 on the space, and "7900" fails at once.
bool IsValidPhoneNumber(const std::string& aText) {
  if (aText.empty() || aText[0] != '+') return false;
  for (std::size_t i = 1; i < aText.size(); ++i)
    if (aText[i] < '0' || aText[i] > '9') return false;
  return true;
}

// Replaces the two characters of the mark in place and does not scan again, so a value that itself
// contains "%s" is inserted literally.
std::string WithValue(const TResourceString& aText, const std::string& aValue) {
  std::string text = LoadResString(aText);
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, aValue);
  return text;
}

// Create gives an object of the list's own family and Assign fills it, so the model owns its data
// and doesn't refer to aSource afterwards. Name is copied out because it is edited apart from
// FCopy.
TRecipientsEditModel::TRecipientsEditModel(const TRecipients& aSource) : FCopy(aSource.Create()) {
  FCopy->Assign(aSource);
  Name = aSource.Name();
  // The kind found here must match the real type of FCopy, since the other methods use static_cast
  // on the strength of it. Whatever is neither e-mail nor SMS counts as a chat list, so a further
  // list type needs its own test here and its own case in each switch.
  if (dynamic_cast<const TEmailRecipients*>(&aSource) != nullptr)
    FKind = TKind::Email;
  else if (dynamic_cast<const TSMSRecipients*>(&aSource) != nullptr)
    FKind = TKind::SMS;
  else
    FKind = TKind::Chat;
}

// One display line per entry, in list order, so a line's position is also the index that Entry,
// Replace, Delete and the moves expect.
std::vector<std::string> TRecipientsEditModel::Lines() const {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < Count(); ++i) {
    const TEntry entry = Entry(i);
    lines.push_back(FKind == TKind::Chat ? TRecipientChat{entry.Value, entry.Comment}.Description() : entry.Value);
  }
  return lines;
}

// An index past the end throws std::out_of_range from at(), unlike Replace and Delete, which
// ignore it. The comment part stays empty for e-mail and SMS.
TRecipientsEditModel::TEntry TRecipientsEditModel::Entry(std::size_t aIndex) const {
  switch (FKind) {
    case TKind::Email:
      return {static_cast<const TEmailRecipients&>(*FCopy).Emails().at(aIndex), {}};
    case TKind::SMS:
      return {static_cast<const TSMSRecipients&>(*FCopy).Numbers().at(aIndex), {}};
    case TKind::Chat:
      break;
  }
  const TRecipientChat& chat = static_cast<const TChatRecipients&>(*FCopy).Chats().at(aIndex);
  return {chat.ChatID, chat.Comment};
}

// Only SMS values are tested; e-mail addresses and chat identifiers are accepted as they come,
// even empty.
void TRecipientsEditModel::Check(const TEntry& aEntry) const {
  if (FKind == TKind::SMS && !IsValidPhoneNumber(aEntry.Value))
    throw std::runtime_error(LoadResString(rsRecipientInvalidPhone));
}

void TRecipientsEditModel::Add(const TEntry& aEntry) {
  // Must come before the switch: the throw then leaves the list as it was.
  Check(aEntry);
  switch (FKind) {
    case TKind::Email:
      static_cast<TEmailRecipients&>(*FCopy).Emails().push_back(aEntry.Value);
      break;
    case TKind::SMS:
      static_cast<TSMSRecipients&>(*FCopy).Numbers().push_back(aEntry.Value);
      break;
    case TKind::Chat:
      static_cast<TChatRecipients&>(*FCopy).Chats().push_back({aEntry.Value, aEntry.Comment});
      break;
  }
}

// The index is tested before the entry, so a stale index returns quietly even when the number is
// invalid, and the unchecked operator[] below stays within bounds.
void TRecipientsEditModel::Replace(std::size_t aIndex, const TEntry& aEntry) {
  if (aIndex >= Count()) return;
  Check(aEntry);
  switch (FKind) {
    case TKind::Email:
      static_cast<TEmailRecipients&>(*FCopy).Emails()[aIndex] = aEntry.Value;
      break;
    case TKind::SMS:
      static_cast<TSMSRecipients&>(*FCopy).Numbers()[aIndex] = aEntry.Value;
      break;
    case TKind::Chat:
      static_cast<TChatRecipients&>(*FCopy).Chats()[aIndex] = {aEntry.Value, aEntry.Comment};
      break;
  }
}

void TRecipientsEditModel::Delete(std::size_t aIndex) {
  if (aIndex >= Count()) return;
  switch (FKind) {
    case TKind::Email: {
      auto& v = static_cast<TEmailRecipients&>(*FCopy).Emails();
      // Later entries shift down by one: deleting index 1 of three leaves the former index 2 at 1,
      // so indexes held by a caller must be refreshed.
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(aIndex));
      break;
    }
    case TKind::SMS: {
      auto& v = static_cast<TSMSRecipients&>(*FCopy).Numbers();
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(aIndex));
      break;
    }
    case TKind::Chat: {
      auto& v = static_cast<TChatRecipients&>(*FCopy).Chats();
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(aIndex));
      break;
    }
  }
}

// Does no range check of its own; both indexes must be below Count(), which MoveUp and MoveDown
// make sure of before calling.
void TRecipientsEditModel::Swap(std::size_t aA, std::size_t aB) {
  switch (FKind) {
    case TKind::Email: {
      auto& v = static_cast<TEmailRecipients&>(*FCopy).Emails();
      std::swap(v[aA], v[aB]);
      break;
    }
    case TKind::SMS: {
      auto& v = static_cast<TSMSRecipients&>(*FCopy).Numbers();
      std::swap(v[aA], v[aB]);
      break;
    }
    case TKind::Chat: {
      auto& v = static_cast<TChatRecipients&>(*FCopy).Chats();
      std::swap(v[aA], v[aB]);
      break;
    }
  }
}

// The returned index lets the caller keep the moved entry selected: 2 becomes 1, while 0 or an
// index past the end comes back unchanged.
std::size_t TRecipientsEditModel::MoveUp(std::size_t aIndex) {
  if (aIndex == 0 || aIndex >= Count()) return aIndex;
  Swap(aIndex, aIndex - 1);
  return aIndex - 1;
}

std::size_t TRecipientsEditModel::MoveDown(std::size_t aIndex) {
  // Adding to the index instead of subtracting from Count() avoids unsigned wrap-around on an
  // empty list. With three entries, index 2 gives 3 >= 3 and stays, while index 1 moves to 2.
  if (aIndex + 1 >= Count()) return aIndex;
  Swap(aIndex, aIndex + 1);
  return aIndex + 1;
}

// The GUID is read before Assign and put back last, so it survives whatever Assign copies. SetName
// must also follow Assign, because FCopy doesn't receive edits made to Name.
void TRecipientsEditModel::WriteTo(TRecipients& aList) const {
  const TGUID guid = aList.GUID();
  aList.Assign(*FCopy);
  aList.SetName(Name);
  aList.SetGUID(guid);
}

}  // namespace mrl
