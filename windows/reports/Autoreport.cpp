/*
 * Makes a scheduled report of one window and delivers it by mail, to a folder, or both. Prepare
 * takes a snapshot of the settings and, where the target gives a copy, leaves the rendering to
 * Run; otherwise it renders from the target itself. Run then needs only the TAutoreportRun it is
 * handed: it renders what is still due, tries each chosen delivery and journals the outcome.
 * Errors on the way are gathered as texts in the run, so one bad format does not cost the others.
 * The settings themselves are loaded from and saved to an ini section, which is rewritten key by
 * key only when they have changed.
 */
#include "windows/reports/Autoreport.h"

#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/IniFiles.h"
#include "core/Journal.h"
#include "notifications/SMTPClient.h"
#include "platform/Files.h"
#include "platform/WorkCancel.h"
#include "windows/AttachableFrameModel.h"

namespace mrl {

namespace {

// A "%s" here is filled with the form's caption, so these texts must be loaded with one argument,
// as EmailBody and SaveFiles do.
const TEnglishTwins kTwins{
    {&rsAutoreportSubject, "Talvo Mirelon automatic report"},
    {&rsAutoreportBody, "Talvo Mirelon automatic report of form \"%s\"."},
    {&rsAutoreportFolderFailed, "Failed to create folder to save automatic report of form \"%s\"!"},
    {&rsAutoreportQueueFull, "Automatic report skipped: earlier reports are still being made"},
    {&rsAutoreportInterrupted, "Automatic report interrupted: the program is shutting down"},
};

// Day, month, year, then hour and minute, with no character a file name bars: 5 March 2031 at
// 07:09 gives "05032031-0709". Seconds are dropped, so two times within one minute read the same.
std::string NameTime(TDateTime aTime) {
  const TDateTimeParts p = DecodeDateTime(aTime);
  char text[24];
  std::snprintf(text, sizeof text, "%02d%02d%04d-%02d%02d", p.Day, p.Month, p.Year, p.Hour, p.Minute);
  return text;
}

// Takes a byte, not a character: bytes from 0x80 up never match, so the sequences of a UTF-8
// caption come through whole. The parameter must be unsigned, or those bytes would be negative and
// fall under the 0x20 test.
bool BarredInFileName(unsigned char c) {
  if (c < 0x20) return true;
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return false;
  }
}

// The length of the longest prefix of aText that fits aBytes without
// cutting a UTF-8 sequence.
std::size_t Utf8Prefix(std::string_view aText, std::size_t aBytes) {
  if (aText.size() <= aBytes) return aText.size();
  // aText[n] is the first byte left out. While it is a continuation byte the cut falls inside a
  // character, so n steps back to that character's lead byte. For "aё" (61 D1 91) and 2 bytes,
  // aText[2] is 91, n becomes 1, D1 is a lead byte, and only "a" is kept.
  std::size_t n = aBytes;
  while (n > 0 && (static_cast<unsigned char>(aText[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Room AutoreportBaseName keeps for the extension that the renderers append later. A format with a
// longer extension needs this raised, or a long caption would push the full name past
// kMaxFileNameBytes.
constexpr std::size_t kLongestExtension = 4;

}  // namespace

std::string AutoreportBaseName(std::string_view aCaption, TDateTime aStart, TDateTime aEnd) {
  const std::string times = "]_" + NameTime(aStart) + "_" + NameTime(aEnd);
  // With four-digit years this is 1 for "[", 29 for the times and 4 for the extension, 34 bytes in
  // all. Only the caption is ever shortened, so the period stays readable in the name.
  const std::size_t fixed = 1 + times.size() + kLongestExtension;
  std::string caption(aCaption);
  // The first test guards the unsigned subtraction, which would wrap to a huge number if the fixed
  // part alone filled the limit.
  if (fixed < TAutoreport::kMaxFileNameBytes && caption.size() > TAutoreport::kMaxFileNameBytes - fixed)
    caption.resize(Utf8Prefix(caption, TAutoreport::kMaxFileNameBytes - fixed));
  // Barred characters are replaced after the cut, which is sound because each is swapped byte for
  // byte and the length stays as measured.
  return FileNameOfCaption("[" + caption + times);
}

std::string FileNameOfCaption(std::string_view aCaption) {
  std::string name(aCaption);
  for (char& c : name)
    if (BarredInFileName(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// Records the default settings as the baseline, so an autoreport that was never loaded nor changed
// writes no keys of its own in SaveAutoreport.
TAutoreport::TAutoreport(IReportTarget& aTarget) : FTarget(aTarget) { FReadKeys = KeysText(); }

// Prepare, Run and Execute do not ask this themselves; the caller has to.
bool TAutoreport::Runnable() const { return Active && FTarget.ReportFrame().Persistent(); }

TAutoreport::TPeriod TAutoreport::Period(const TSchedule& aSchedule) {
  TPeriod period;
  period.EndLocal = aSchedule.Upcoming;
  // TDateTime counts days, so the schedule's seconds are divided by 86400: a span of 28800 seconds
  // starts a third of a day before Upcoming. Upcoming must therefore still hold the time this
  // report is due when the period is taken.
  period.StartLocal = aSchedule.Upcoming - aSchedule.Seconds() / 86400.0;
  period.End = DateTimeToUnixMs(period.EndLocal);
  period.Start = DateTimeToUnixMs(period.StartLocal);
  return period;
}

void RenderReportFormats(IReportTarget& aTarget, const std::string& aBaseName,
                         const std::vector<TReportFormat>& aFormats,
                         const std::function<void(TReportFile aFile)>& aRendered,
                         const std::function<void(const std::string& aMessage)>& aFailed) {
  for (const TReportFormat format : aFormats) {
    // Declared outside the try so that it outlives it, but filled inside, so a failure to create
    // it is caught. On a failure the half-written file goes away with the loop's turn and never
    // reaches aRendered.
    std::optional<TReportFile> file;
    try {
      // A temporary file that cannot be made fails this format, as a full
      // disk does while it is written.
      file.emplace();
      aTarget.WriteReport(format, [&file](std::string_view aPiece) { file->File.Write(aPiece); });
    } catch (const EWorkCancelled&) {
      // Must stand before the general handlers: a cancellation ends the whole rendering and is not
      // one format's failure.
      throw;
    } catch (const std::exception& e) {
      aFailed(e.what());
      continue;
    } catch (...) {
      aFailed("unknown error");
      continue;
    }
    file->Name = aBaseName + std::string(ReportFormatExtension(format));
    // Outside the try on purpose of scope: an exception from aRendered goes to the caller and is
    // not passed to aFailed.
    aRendered(std::move(*file));
  }
}

std::vector<std::pair<std::string, std::string>> RenderReportFiles(IReportTarget& aTarget,
                                                                   const TAutoreport::TPeriod& aPeriod,
                                                                   const std::function<bool(TReportFormat)>& aChosen,
                                                                   bool aKeepLive) {
  const std::string base = AutoreportBaseName(aTarget.ReportFrame().Caption(), aPeriod.StartLocal, aPeriod.EndLocal);
  // The target is moved to the period unless the caller wants live data kept and the target is in
  // auto-update mode; both must hold to skip it.
  if (!aKeepLive || !aTarget.ReportAutoUpdateMode()) aTarget.UpdateFromAutoreport(aPeriod.Start, aPeriod.End);
  std::vector<std::pair<std::string, std::string>> files;
  for (const TReportFormat format : aTarget.ReportFormats()) {
    if (!aChosen(format)) continue;
    // Each pair is the exported report, then its file name. Unlike in RenderReportFormats, an
    // export that throws ends the whole call and no files are returned.
    files.emplace_back(aTarget.ExportReport(format), base + std::string(ReportFormatExtension(format)));
  }
  return files;
}

namespace {

std::vector<std::string> EmailAddresses(const std::vector<TGUID>& aRecipients, const IJournalSource& aSource) {
  std::vector<std::string> addresses;
  bool missing = false;
  if (const auto client = SMTPClient()) {
    // The lists belong to the client, so the pointer found below is used only while its monitor is
    // held; the addresses are copied out before it is released.
    const TMonitorLock lock(client->Monitor());
    for (const TGUID& guid : aRecipients) {
      if (const TEmailRecipients* list = client->FindEmailRecipients(guid))
        addresses.insert(addresses.end(), list->Emails().begin(), list->Emails().end());
      else
        missing = true;
    }
  } else {
    // Without a client no list can be looked up, so every chosen one counts as not found.
    missing = !aRecipients.empty();
  }
  if (Journal != nullptr) {
    // One entry however many lists are missing; the addresses of those that were found are still
    // returned.
    if (missing) Journal->JournalAutoreportRecipientsListNotFound(aSource);
    if (aRecipients.empty()) Journal->JournalAutoreportEmptyRecipientsList(aSource);
  }
  return addresses;
}

std::vector<std::string> EmailBody(const std::string& aCaption) {
  return {LoadResString(rsAutoreportBody, {aCaption})};
}

void MailFiles(const TAutoreportRun& aRun) {
  const std::vector<std::string> addresses = EmailAddresses(aRun.EmailRecipients, aRun.Source);
  // Not an error: EmailAddresses has already journalled a missing or empty list, and the run can
  // still end as a success.
  if (addresses.empty()) return;
  // Fetched anew, since the client EmailAddresses used was released when it returned; it may be
  // gone by now, hence the check.
  const auto client = SMTPClient();
  if (!client) throw std::runtime_error(LoadResString(rsSMTPNoAddress));
  std::vector<TSMTPClient::TAttachment> attachments;
  // Attachments name the temporary files by path, so aRun.Files must stay alive until SendEmail
  // returns.
  for (const TReportFile& file : aRun.Files) attachments.push_back({file.File.Path(), file.Name});
  client->SendEmail(addresses, LoadResString(rsAutoreportSubject), EmailBody(aRun.Source.Name), attachments);
}

void SaveFiles(const TAutoreportRun& aRun) {
  // An empty folder fails with the file layer's own message.
  if (aRun.SaveFolder.empty()) {
    ForceDirectories(aRun.SaveFolder);
    // Reached only if ForceDirectories accepts the empty path; without it the files would be
    // written relative to no folder.
    throw std::runtime_error("empty folder path");
  }
  try {
    ForceDirectories(aRun.SaveFolder);
  } catch (const std::exception&) {
    throw std::runtime_error(LoadResString(rsAutoreportFolderFailed, {aRun.Source.Name}));
  }
  const std::string folder = IncludeTrailingPathDelimiter(aRun.SaveFolder);
  for (const TReportFile& file : aRun.Files) {
    // Cancellation is looked at between files, so those already saved stay in the folder.
    ThrowIfWorkCancelled();
    AtomicWriteFileFrom(folder + file.Name, [&file](const TByteSink& aSink) { file.File.ReadTo(aSink); });
  }
}

}  // namespace

// Goes through the same lookup as a real run, so calling it also journals missing or empty
// recipient lists.
std::vector<std::string> TAutoreport::GetEmailAddresses() const {
  TReportJournalSource source;
  source.Identity = FTarget.ReportFrame().GUID();
  source.Name = FTarget.ReportFrame().Caption();
  source.Kind = FTarget.ReportFrame().JournalFrameKind();
  return EmailAddresses(EmailRecipients, source);
}

std::vector<std::string> TAutoreport::GetEmailBody() const { return EmailBody(FTarget.ReportFrame().Caption()); }

TAutoreportRun TAutoreport::Prepare(const TSchedule& aSchedule) {
  TAttachableFrameModel& frame = FTarget.ReportFrame();
  TAutoreportRun run;
  run.Source.Identity = frame.GUID();
  run.Source.Name = frame.Caption();
  run.Source.Kind = frame.JournalFrameKind();
  if (Journal != nullptr) Journal->JournalAutoreportStart(run.Source);
  const TPeriod period = Period(aSchedule);
  run.Start = period.Start;
  run.End = period.End;
  run.BaseName = AutoreportBaseName(run.Source.Name, period.StartLocal, period.EndLocal);
  for (const TReportFormat format : FTarget.ReportFormats())
    if (Format(format)) run.Formats.push_back(format);
  // The delivery settings are copied, so an edit made between Prepare and Run does not change a
  // run already prepared.
  run.SendViaEmail = SendViaEmail;
  run.EmailRecipients = EmailRecipients;
  run.SaveToFolder = SaveToFolder;
  run.SaveFolder = SaveFolder;
  try {
    // A window that follows the live data is exported as it is: its rows
    // are the readings it gathered, which no copy has.
    if (!FTarget.ReportAutoUpdateMode()) run.Copy = FTarget.ReportCopy();
    // No copy means either that the target follows live data or that it offered none. Only in the
    // second case is the target itself moved to the period before rendering.
    if (run.Copy == nullptr) {
      if (!FTarget.ReportAutoUpdateMode()) FTarget.UpdateFromAutoreport(run.Start, run.End);
      RenderReportFormats(
          FTarget, run.BaseName, run.Formats,
          [&](TReportFile aFile) { run.Files.push_back(std::move(aFile)); },
          [&](const std::string& aMessage) { run.Failures.push_back(aMessage); });
      run.Rendered = true;
    }
  } catch (const std::exception& e) {
    run.Failures.push_back(e.what());
    // Marked as rendered even though it failed, so that Run does not try again and only journals
    // the failure.
    run.Rendered = true;
  } catch (...) {
    run.Failures.push_back("unknown error");
    run.Rendered = true;
  }
  return run;
}

// Returns true only when every format rendered and every chosen delivery went through; each
// failure gets its own journal entry.
bool TAutoreport::Run(TAutoreportRun& aRun) {
  const auto failed = [&](const std::string& aMessage) {
    if (Journal != nullptr) Journal->JournalAutoreportException(aRun.Source, aMessage);
  };
  bool ok = true;
  try {
    ThrowIfWorkCancelled();
    if (!aRun.Rendered && aRun.Copy != nullptr) {
      aRun.Copy->UpdateFromAutoreport(aRun.Start, aRun.End);
      RenderReportFormats(
          *aRun.Copy, aRun.BaseName, aRun.Formats,
          [&](TReportFile aFile) { aRun.Files.push_back(std::move(aFile)); },
          [&](const std::string& aMessage) { aRun.Failures.push_back(aMessage); });
      aRun.Rendered = true;
    }
    for (const std::string& failure : aRun.Failures) failed(failure);
    // A failed format spoils the result but not the delivery: of two formats with one failing, the
    // other file is still sent and saved, one exception is journalled, and Run returns false
    // without a success entry.
    ok = aRun.Failures.empty();
    // Nothing rendered, nothing to deliver: the failures say why.
    if (aRun.Files.empty() && !aRun.Formats.empty()) return false;
    // Each delivery is tried whatever became of the other, so a mail server
    // that refuses never costs the saved files.
    const auto deliver = [&](void (*aStep)(const TAutoreportRun&)) {
      try {
        aStep(aRun);
      } catch (const EWorkCancelled&) {
        throw;
      } catch (const std::exception& e) {
        // An error raised while the work is being cancelled is taken as the cancellation, so the
        // journal shows an interruption and the next delivery is not started.
        if (WorkCancelled()) throw EWorkCancelled();
        failed(e.what());
        ok = false;
      } catch (...) {
        failed("unknown error");
        ok = false;
      }
    };
    if (aRun.SendViaEmail) deliver(&MailFiles);
    if (aRun.SaveToFolder) deliver(&SaveFiles);
  } catch (const EWorkCancelled&) {
    failed(LoadResString(rsAutoreportInterrupted));
    return false;
  } catch (const std::exception& e) {
    failed(e.what());
    return false;
  } catch (...) {
    failed("unknown error");
    return false;
  }
  if (ok && Journal != nullptr) Journal->JournalAutoreportSuccess(aRun.Source);
  return ok;
}

// Both halves in one go on the calling thread, for callers that need not split them.
bool TAutoreport::Execute(const TSchedule& aSchedule) {
  TAutoreportRun run = Prepare(aSchedule);
  return Run(run);
}

void TAutoreport::WriteKeys(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  aMemIniFile.WriteBool(aSection, "Active", Active);
  // Schedules and recipients are numbered from 0 without gaps, which the recipients' loop in
  // LoadAutoreport relies on.
  for (std::size_t i = 0; i < Schedules.size(); ++i)
    Schedules[i]->SaveSchedule(aMemIniFile, aSection, "Schedule", static_cast<int>(i));
  aMemIniFile.WriteBool(aSection, "SendViaEmail", SendViaEmail);
  for (std::size_t i = 0; i < EmailRecipients.size(); ++i)
    aMemIniFile.WriteGUID(aSection, "EmailRecipients" + std::to_string(i), EmailRecipients[i]);
  aMemIniFile.WriteBool(aSection, "SaveToFolder", SaveToFolder);
  aMemIniFile.WriteString(aSection, "SaveFolder", SaveFolder);
  for (const TReportFormat format : FTarget.ReportFormats())
    aMemIniFile.WriteBool(aSection, "SaveAs" + std::string(ReportFormatKey(format)), Format(format));
}

// A fingerprint of the settings, compared with FReadKeys and never stored in the user's file. A
// new setting must be added here as well as to WriteKeys and LoadAutoreport, or a change to it
// alone would not be saved.
std::string TAutoreport::KeysText() const {
  // The target is not complete while a window constructs its report; the
  // flags of every format stand in for its own then.
  TMemIniFile ini;
  ini.WriteBool("r", "Active", Active);
  for (std::size_t i = 0; i < Schedules.size(); ++i)
    Schedules[i]->SaveSchedule(ini, "r", "Schedule", static_cast<int>(i));
  ini.WriteBool("r", "SendViaEmail", SendViaEmail);
  for (std::size_t i = 0; i < EmailRecipients.size(); ++i)
    ini.WriteGUID("r", "EmailRecipients" + std::to_string(i), EmailRecipients[i]);
  ini.WriteBool("r", "SaveToFolder", SaveToFolder);
  ini.WriteString("r", "SaveFolder", SaveFolder);
  for (std::size_t i = 0; i < FFormats.size(); ++i) ini.WriteBool("r", std::to_string(i), FFormats[i]);
  return ini.GetText();
}

void TAutoreport::SaveAutoreport(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  // The section as it was read goes first and the current keys over it, so changed values win;
  // reversing the two would bring the old ones back.
  FRead.Write(aMemIniFile, aSection);
  if (KeysText() != FReadKeys) WriteKeys(aMemIniFile, aSection);
}

void TAutoreport::LoadAutoreport(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  FRead = TRawIniSection::Read(aMemIniFile, aSection);
  Active = aMemIniFile.ReadBool(aSection, "Active", Active);
  LoadSchedules(Schedules, aMemIniFile, aSection, "Schedule");
  SendViaEmail = aMemIniFile.ReadBool(aSection, "SendViaEmail", SendViaEmail);
  for (int i = 0;; ++i) {
    const std::string key = "EmailRecipients" + std::to_string(i);
    // The list ends at the first missing number: with keys 0, 1 and 3 present, only 0 and 1 are
    // read.
    if (!aMemIniFile.ValueExists(aSection, key)) break;
    EmailRecipients.push_back(aMemIniFile.ReadGUID(aSection, key, GUID_NULL));
  }
  SaveToFolder = aMemIniFile.ReadBool(aSection, "SaveToFolder", SaveToFolder);
  SaveFolder = aMemIniFile.ReadString(aSection, "SaveFolder", SaveFolder);
  for (const TReportFormat format : FTarget.ReportFormats()) {
    const std::string key = "SaveAs" + std::string(ReportFormatKey(format));
    // A missing key leaves the format's present flag as it is.
    SetFormat(format, aMemIniFile.ReadBool(aSection, key, Format(format)));
  }
  // Taken last, from the loaded values, so that loading by itself does not count as a change.
  FReadKeys = KeysText();
}

}  // namespace mrl
