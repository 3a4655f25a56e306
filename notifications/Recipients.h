#pragma once
// Named recipient lists of the message channels. A list's GUID is its identity
// for the whole station: notifications and reports hold GUIDs and look the
// lists up in their channel's client when they send.
//
// A list has no lock of its own; its client guards its lists with the
// client's monitor.
#include <memory>
#include <string>
#include <vector>

#include "platform/Guid.h"

namespace mrl {

class TMemIniFile;

class TRecipients {
 public:
  // A new random GUID and an empty name.
  TRecipients();
  virtual ~TRecipients() = default;
  TRecipients(const TRecipients&) = delete;
  TRecipients& operator=(const TRecipients&) = delete;

  // "%s (%d)": the name and the number of entries.
  virtual std::string Description() const;
  // Erases the section, then writes "GUID", "Name" and the entries.
  virtual void SaveRecipients(TMemIniFile& aMemIniFile, const std::string& aSection) const;
  // Keeps the GUID and name for missing keys; replaces the entries.
  virtual void LoadRecipients(const TMemIniFile& aMemIniFile, const std::string& aSection);
  // The name, and the entries when aSource is of the same kind; never the GUID.
  virtual void Assign(const TRecipients& aSource);
  // A new empty list of the same kind.
  virtual std::unique_ptr<TRecipients> Create() const = 0;
  virtual std::size_t Count() const = 0;

  const TGUID& GUID() const { return FGUID; }
  void SetGUID(const TGUID& aValue) { FGUID = aValue; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& aValue) { FName = aValue; }

 protected:
  virtual void SaveEntries(TMemIniFile& aMemIniFile, const std::string& aSection) const = 0;
  virtual void LoadEntries(const TMemIniFile& aMemIniFile, const std::string& aSection) = 0;
  virtual void AssignEntries(const TRecipients& aSource) = 0;

  TGUID FGUID;
  std::string FName;
};

// A list of strings under "<Key>0", "<Key>1", ...
template <const char* Key>
class TStringRecipients : public TRecipients {
 public:
  std::size_t Count() const override { return FEntries.size(); }

 protected:
  void SaveEntries(TMemIniFile& aMemIniFile, const std::string& aSection) const override;
  void LoadEntries(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  std::vector<std::string> FEntries;
};

inline constexpr char kEmailKey[] = "Email";
inline constexpr char kNumberKey[] = "Number";

class TEmailRecipients : public TStringRecipients<kEmailKey> {
 public:
  std::vector<std::string>& Emails() { return FEntries; }
  const std::vector<std::string>& Emails() const { return FEntries; }
  std::unique_ptr<TRecipients> Create() const override { return std::make_unique<TEmailRecipients>(); }

 protected:
  void AssignEntries(const TRecipients& aSource) override;
};

class TSMSRecipients : public TStringRecipients<kNumberKey> {
 public:
  std::vector<std::string>& Numbers() { return FEntries; }
  const std::vector<std::string>& Numbers() const { return FEntries; }
  std::unique_ptr<TRecipients> Create() const override { return std::make_unique<TSMSRecipients>(); }

 protected:
  void AssignEntries(const TRecipients& aSource) override;
};

// A chat of Telegram or a receiver of Viber: the id goes on the wire, the
// comment is for people.
struct TRecipientChat {
  std::string ChatID;
  std::string Comment;
  // "Comment [ChatID]", or the id alone without a comment.
  std::string Description() const;
  friend bool operator==(const TRecipientChat&, const TRecipientChat&) = default;
};

// Chats under "ChatID<i>" and "Comment<i>".
class TChatRecipients : public TRecipients {
 public:
  std::vector<TRecipientChat>& Chats() { return FChats; }
  const std::vector<TRecipientChat>& Chats() const { return FChats; }
  std::size_t Count() const override { return FChats.size(); }

 protected:
  void SaveEntries(TMemIniFile& aMemIniFile, const std::string& aSection) const override;
  void LoadEntries(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  std::vector<TRecipientChat> FChats;
};

class TTelegramRecipients : public TChatRecipients {
 public:
  using TTelegramChat = TRecipientChat;
  std::unique_ptr<TRecipients> Create() const override { return std::make_unique<TTelegramRecipients>(); }

 protected:
  void AssignEntries(const TRecipients& aSource) override;
};

class TViberRecipients : public TChatRecipients {
 public:
  using TViberChat = TRecipientChat;
  std::unique_ptr<TRecipients> Create() const override { return std::make_unique<TViberRecipients>(); }

 protected:
  void AssignEntries(const TRecipients& aSource) override;
};

}  // namespace mrl
