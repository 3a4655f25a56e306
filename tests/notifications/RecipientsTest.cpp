// Do recipient lists keep their GUID, name and entries in order through INI sections and copies, whatever the kind?
#include <gtest/gtest.h>

#include "core/IniFiles.h"
#include "notifications/Recipients.h"

namespace mrl {
namespace {

// Five old keys, Email0 to Email4, meet a list of three. Saving has to remove Email3 and Email4,
// or the next load would read "old" as a fourth and fifth address. The address that stands twice
// must also survive: the count in the description is 3, not 2.
TEST(Recipients, EmailListRoundTripLeavesNoStaleKeys) {
  TEmailRecipients list;
  list.SetName("Дежурные");
  list.Emails() = {"a@example.org", "b@example.org", "a@example.org"};
  TMemIniFile ini;
  for (int i = 0; i < 5; ++i) ini.WriteString("EmailRecipientsList0", "Email" + std::to_string(i), "old");
  list.SaveRecipients(ini, "EmailRecipientsList0");
  EXPECT_EQ(ini.ReadSection("EmailRecipientsList0"),
            (std::vector<std::string>{"GUID", "Name", "Email0", "Email1", "Email2"}));
  TEmailRecipients back;
  back.LoadRecipients(ini, "EmailRecipientsList0");
  EXPECT_EQ(back.GUID(), list.GUID());
  EXPECT_EQ(back.Name(), "Дежурные");
  EXPECT_EQ(back.Emails(), list.Emails());
  EXPECT_EQ(back.Description(), "Дежурные (3)");
}

TEST(Recipients, LoadingStopsAtTheFirstGapAndKeepsWhatIsMissing) {
  TMemIniFile ini;
  // Section L has no Email2, so reading ends after Email1 and Email3 is left out. Section T has a
  // GUID that does not parse, no Name, and a chat without a Comment0.
  ini.SetText("[L]\nName=Office\nEmail0=x@y\nEmail1=z@y\nEmail3=lost@y\n[T]\nGUID=garbage\nChatID0=12345\n");
  TEmailRecipients list;
  const TGUID before = list.GUID();
  // Loading replaces the entries rather than adding to them, so this address must be gone
  // afterwards.
  list.Emails() = {"replaced@y"};
  list.LoadRecipients(ini, "L");
  EXPECT_EQ(list.GUID(), before);  // no GUID key: the one made at creation
  EXPECT_EQ(list.Emails(), (std::vector<std::string>{"x@y", "z@y"}));
  TTelegramRecipients chats;
  const TGUID chatsGUID = chats.GUID();
  chats.SetName("Keep");
  chats.LoadRecipients(ini, "T");
  EXPECT_EQ(chats.GUID(), chatsGUID);  // an unreadable GUID leaves it
  EXPECT_EQ(chats.Name(), "Keep");
  ASSERT_EQ(chats.Chats().size(), 1u);
  // Without a comment the description is the bare chat ID, with no brackets.
  EXPECT_EQ(chats.Chats()[0].Description(), "12345");
}

TEST(Recipients, ChatsWriteTheirCommentsEvenWhenEmpty) {
  TViberRecipients list;
  list.Chats() = {{"12345", "Duty team"}, {"777", ""}};
  EXPECT_EQ(list.Chats()[0].Description(), "Duty team [12345]");
  TMemIniFile ini;
  list.SaveRecipients(ini, "V");
  // Chat 777 has an empty comment, yet Comment1 is written, so every ChatID keeps its partner key.
  EXPECT_EQ(ini.ReadSection("V"),
            (std::vector<std::string>{"GUID", "Name", "ChatID0", "Comment0", "ChatID1", "Comment1"}));
  TViberRecipients back;
  back.LoadRecipients(ini, "V");
  EXPECT_EQ(back.Chats(), list.Chats());
  // The list has no name, so its description starts with the space before the count.
  EXPECT_EQ(back.Description(), " (2)");
}

// Assign copies the name always, the entries only from the same kind, and
// never the GUID.
TEST(Recipients, AssignNeverCopiesTheGUID) {
  TEmailRecipients source;
  source.SetName("Source");
  source.Emails() = {"a@b"};
  TSMSRecipients sms;
  sms.Numbers() = {"+70000000000"};
  const TGUID smsGUID = sms.GUID();
  sms.Assign(source);
  EXPECT_EQ(sms.Name(), "Source");
  // The source holds e-mail addresses, so the SMS list takes its name and keeps its own number.
  EXPECT_EQ(sms.Numbers(), (std::vector<std::string>{"+70000000000"}));
  EXPECT_EQ(sms.GUID(), smsGUID);

  auto copy = source.Create();
  const TGUID copyGUID = copy->GUID();
  copy->Assign(source);
  EXPECT_EQ(copy->GUID(), copyGUID);
  EXPECT_NE(copy->GUID(), source.GUID());
  EXPECT_EQ(dynamic_cast<TEmailRecipients&>(*copy).Emails(), source.Emails());
  TTelegramRecipients telegram;
  EXPECT_EQ(dynamic_cast<TTelegramRecipients*>(telegram.Create().get()) != nullptr, true);
  EXPECT_EQ(TEmailRecipients().Description(), " (0)");
}

}  // namespace
}  // namespace mrl
