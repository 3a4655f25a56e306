#pragma once
// The HTML of the web pages. A page is a list of lines, each followed by
// CR LF, sent as UTF-8 with a byte-order mark. The builders read only what
// they are given (the user, the windows, snapshots of the devices), so the
// pages can be compared whole in tests.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/LanguageManager.h"
#include "platform/Guid.h"
#include "remote/tcpjson/DevicesTrees.h"
#include "remote/web/WebFrames.h"
#include "remote/web/WebSessions.h"

namespace mrl {

class TUser;
class TDevice;

// A device's branch as its tree window shows it, read under its monitor.
struct TWebNode {
  TGUID GUID;
  std::string Text;
  int ImageIndex = 0;  // in the tree image list: 0 device, 1 channel, 2 parameter
  std::vector<TWebNode> Children;
};
TWebNode WebDeviceSnapshot(TDevice& aDevice);

struct TWebPageContext {
  const TUser* User = nullptr;  // null: no users are defined
  std::vector<TDevicesTreeFrame> Trees;
  std::vector<std::shared_ptr<IWebFrame>> Frames;  // the persistent data windows
  int64_t StartTime = 0;
  int64_t Now = 0;
};

inline constexpr TGUID WebCommonJournalGUID{0, 0, 1, {0, 0, 0, 0, 0, 0, 0, 0}};

std::string WebImageURL(const std::string& aGUID, const std::string& aList, int aIndex);
std::string WebImageTag(const std::string& aGUID, const std::string& aList, int aIndex, const std::string& aTitle);

std::string HomePageHTM(const TWebPageContext& aContext);
std::string DevicesTreePageHTM(const TWebPageContext& aContext, const TDevicesTreeFrame& aFrame,
                               const std::vector<TWebNode>& aDevices);
std::string DevicePageHTM(const TWebPageContext& aContext, const TDevicesTreeFrame& aFrame, const TWebNode& aDevice,
                          const TGUID& aObject, const TWebSessionMemory& aMemory);
std::string ChartPageHTM(const TWebPageContext& aContext, IWebFrame& aFrame, int64_t aStart, int64_t aEnd);
std::string GridPageHTM(const TWebPageContext& aContext, IWebFrame& aFrame, int64_t aStart, int64_t aEnd);
std::string SummaryPageHTM(const TWebPageContext& aContext, IWebFrame& aFrame, int64_t aStart, int64_t aEnd,
                           int64_t aChunkMs);
std::string MonitoringPageHTM(const TWebPageContext& aContext, IWebFrame& aFrame);
// aFrame null: the common journal, a temporary journal window made by the
// factory of WebCommonJournalFrame (EWebError 501 when none is installed).
std::string JournalPageHTM(const TWebPageContext& aContext, IWebFrame* aFrame, int64_t aStart, int64_t aEnd);

// A window's page in three parts: its head and tail are built with the
// context on the main thread, its content (the window's table, summary or
// areas) is written by the window's writer on a worker.
struct TWebPage {
  std::string Head;  // with the byte-order mark
  TWebWriter Content;
  std::string Tail;
};
TWebPage GridPage(const TWebPageContext& aContext, IWebFrame& aFrame, int64_t aStart, int64_t aEnd);
TWebPage SummaryPage(const TWebPageContext& aContext, IWebFrame& aFrame, int64_t aStart, int64_t aEnd,
                     int64_t aChunkMs);
TWebPage MonitoringPage(const TWebPageContext& aContext, IWebFrame& aFrame);
TWebPage JournalPage(const TWebPageContext& aContext, IWebFrame* aFrame, int64_t aStart, int64_t aEnd);
std::string WholePage(const TWebPage& aPage);

// Texts of the pages.
MRL_RESOURCESTRING(rsWebStartOfPeriod, "Начало периода");
MRL_RESOURCESTRING(rsWebEndOfPeriod, "Конец периода");
MRL_RESOURCESTRING(rsWebOutputFormat, "Формат выходного файла");
MRL_RESOURCESTRING(rsWebDataChunk, "Разбивка данных");
MRL_RESOURCESTRING(rsWebShow, "Показать");
MRL_RESOURCESTRING(rsWebDownload, "Сохранить");
MRL_RESOURCESTRING(rsWebDevicesTree, "Список устройств");
MRL_RESOURCESTRING(rsWebChart, "График");
MRL_RESOURCESTRING(rsWebGrid, "Таблица");
MRL_RESOURCESTRING(rsWebSummary, "Сводка");
MRL_RESOURCESTRING(rsWebMonitoring, "Мониторинг");
MRL_RESOURCESTRING(rsWebJournal, "Журнал событий");
MRL_RESOURCESTRING(rsWebCommonJournal, "Общий журнал событий");
MRL_RESOURCESTRING(rsWebChartAutoUpdate, "График находится в режиме автоматического обновления");
MRL_RESOURCESTRING(rsWebGridAutoUpdate, "Таблица находится в режиме автоматического обновления");
MRL_RESOURCESTRING(rsWebSummaryAutoUpdate, "Сводка находится в режиме автоматического обновления");
MRL_RESOURCESTRING(rsWebStartedAt, "Запущен");
MRL_RESOURCESTRING(rsWebPageGeneratedAt, "Страница сгенерирована");
MRL_RESOURCESTRING(rsWebLogout, "Выйти");
MRL_RESOURCESTRING(rsWebMakerSite, "Официальный сайт Talvo: https://talvo.example");
MRL_RESOURCESTRING(rsWebSeconds, "Секунды");
MRL_RESOURCESTRING(rsWebMinutes, "Минуты");
MRL_RESOURCESTRING(rsWebHours, "Часы");
MRL_RESOURCESTRING(rsWebDays, "Сутки");
MRL_RESOURCESTRING(rsWebWeeks, "Недели");
// The device-tree window's marker of an inactive object.
MRL_RESOURCESTRING(rsWebInactive, "НЕАКТИВЕН");

inline constexpr const char* WebMakerSiteURL = "https://talvo.example";

}  // namespace mrl
