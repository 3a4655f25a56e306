#pragma once
// The rules of the recipient-list dialog and of the lists' pages of the
// channel settings forms, without widgets: a working copy of one list with
// its entry commands, and the working copies of a client's lists (GUIDs
// kept, so the notifications that chose a list still find it).
#include <memory>
#include <string>
#include <vector>

#include "core/LanguageManager.h"
#include "notifications/Recipients.h"

namespace mrl {

MRL_RESOURCESTRING(rsRecipientsCaption, "Список получателей");
MRL_RESOURCESTRING(rsRecipientsListName, "Название списка");
MRL_RESOURCESTRING(rsRecipientsAdd, "Добавить получателя");
MRL_RESOURCESTRING(rsRecipientsDelete, "Удалить получателя");
MRL_RESOURCESTRING(rsRecipientsEdit, "Изменить получателя");
MRL_RESOURCESTRING(rsRecipientsMoveDown, "Переместить вниз");
MRL_RESOURCESTRING(rsRecipientsMoveUp, "Переместить вверх");
MRL_RESOURCESTRING(rsRecipient, "Получатель");
MRL_RESOURCESTRING(rsRecipientEmail, "Адрес электронной почты");
MRL_RESOURCESTRING(rsRecipientPhone, "Номер телефона в международном формате (+7 для российских номеров)");
MRL_RESOURCESTRING(rsRecipientChatID, "Идентификатор беседы");
MRL_RESOURCESTRING(rsRecipientComment, "Комментарий");
MRL_RESOURCESTRING(rsRecipientInvalidPhone, "Неправильный формат телефонного номера!");
MRL_RESOURCESTRING(rsRecipientDeleteQuestion, "Удалить \"%s\" из списка получателей?");
MRL_RESOURCESTRING(rsRecipientsListsLabel, "Списки получателей");
MRL_RESOURCESTRING(rsRecipientsListAdd, "Добавить список получателей");
MRL_RESOURCESTRING(rsRecipientsListRemove, "Удалить список получателей");
MRL_RESOURCESTRING(rsRecipientsListEdit, "Изменить список получателей");
MRL_RESOURCESTRING(rsRecipientsListDeleteQuestion, "Удалить список получателей \"%s\"?");
MRL_RESOURCESTRING(rsRecipientsTab, "Получатели");
MRL_RESOURCESTRING(rsSenderTab, "Отправитель");
MRL_RESOURCESTRING(rsTestCaption, "Проверка");

// Not empty, a plus sign first and ASCII digits after it (a lone plus passes).
bool IsValidPhoneNumber(const std::string& aText);
// The text with its first "%s" replaced.
std::string WithValue(const TResourceString& aText, const std::string& aValue);

class TRecipientsEditModel {
 public:
  enum class TKind { Email, SMS, Chat };
  struct TEntry {
    std::string Value;    // address, number or chat id
    std::string Comment;  // chats only
  };

  // A working copy of the list's name and entries.
  explicit TRecipientsEditModel(const TRecipients& aSource);
  TKind Kind() const { return FKind; }
  std::string Name;

  std::size_t Count() const { return FCopy->Count(); }
  std::vector<std::string> Lines() const;
  TEntry Entry(std::size_t aIndex) const;
  // An SMS number must pass IsValidPhoneNumber, else the invalid-number
  // error is thrown and nothing changes.
  void Add(const TEntry& aEntry);
  void Replace(std::size_t aIndex, const TEntry& aEntry);
  void Delete(std::size_t aIndex);
  // The entry's new index (the same when it cannot move).
  std::size_t MoveUp(std::size_t aIndex);
  std::size_t MoveDown(std::size_t aIndex);
  // The list gets the name as typed and the entries; it keeps its GUID.
  void WriteTo(TRecipients& aList) const;

 private:
  void Check(const TEntry& aEntry) const;
  void Swap(std::size_t aA, std::size_t aB);
  TKind FKind;
  std::unique_ptr<TRecipients> FCopy;
};

// A copy of the list with its GUID.
template <class TList>
std::unique_ptr<TList> CopyRecipients(const TList& aSource) {
  auto copy = std::unique_ptr<TList>(static_cast<TList*>(aSource.Create().release()));
  copy->Assign(aSource);
  copy->SetGUID(aSource.GUID());
  return copy;
}
template <class TList>
std::vector<std::unique_ptr<TList>> CopyRecipientsLists(const std::vector<std::unique_ptr<TList>>& aSource) {
  std::vector<std::unique_ptr<TList>> copies;
  for (const auto& list : aSource) copies.push_back(CopyRecipients(*list));
  return copies;
}
template <class TList>
std::vector<std::string> RecipientsDescriptions(const std::vector<std::unique_ptr<TList>>& aLists) {
  std::vector<std::string> lines;
  for (const auto& list : aLists) lines.push_back(list->Description());
  return lines;
}

}  // namespace mrl
