/*
 * Builds the chart's tool bar and menus and turns clicks into commands on the chart document. A
 * handler collects what the command needs, from the period fields or a dialog, runs it inside
 * Guarded, and then shows the document again, so the controls follow the document and not the
 * click. The period travels both ways between the document and the four edit fields. The document
 * calls back through OnLiveUpdate, which the constructor sets and the destructor clears, so the
 * document has to outlive the view. Dialogs are reached through a replaceable set of functions.
 */
#include "views/chart/ChartView.h"

#include <QAction>
#include <QActionGroup>
#include <QCursor>
#include <QDateEdit>
#include <QDateTime>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QPixmap>
#include <QMenu>
#include <QPropertyAnimation>
#include <QStyle>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <filesystem>
#include <limits>

#include "core/LanguageManager.h"
#include "core/Parameter.h"
#include "core/Users.h"
#include "views/WindowView.h"
#include "views/chart/ChartWidget.h"
#include "views/dialogs/WindowDialogs.h"
#include "widgets/AttachableFrame.h"
#include "widgets/ImagesDataModule.h"
#include "widgets/Messages.h"
#include "widgets/TranslateUI.h"
#include "windows/WindowServices.h"
#include "windows/chart/ChartStatistic.h"

namespace mrl {

MRL_RESOURCESTRING(rsChartRemoveSeriesPrompt, "Удалить линию \"%s\" из графика?");
MRL_RESOURCESTRING(rsChartFileTitle, "Файл графика");
MRL_RESOURCESTRING(rsChartSaved, "График сохранён");
MRL_RESOURCESTRING(rsChartDataFramePrompt, "Укажите период окна просмотра данных");
MRL_RESOURCESTRING(rsChartSlidingFramePrompt, "Введите период скользящего окна");
MRL_RESOURCESTRING(rsChartCommentCaption, "Комментарий графика");
MRL_RESOURCESTRING(rsChartCommentPrompt, "Введите комментарий к этому графику");
MRL_RESOURCESTRING(rsChartJpgFilter, "Файлы изображений JPG|*.jpg");
MRL_RESOURCESTRING(rsChartPngFilter, "Файлы изображений PNG|*.png");
MRL_RESOURCESTRING(rsChartPdfFilter, "Файлы документов PDF|*.pdf");

namespace {

// Each English text is tied to the address of its Russian string. The removal prompt has to keep
// its %s in both languages, because Fill1 puts the line's title there.
const TEnglishTwins kTwins{
    {&rsChartRemoveSeriesPrompt, "Remove series \"%s\" from the chart?"},
    {&rsChartFileTitle, "Chart file"},
    {&rsChartSaved, "Chart saved"},
    {&rsChartDataFramePrompt, "Enter data frame period:"},
    {&rsChartSlidingFramePrompt, "Enter sliding frame period"},
    {&rsChartCommentCaption, "Chart comment"},
    {&rsChartCommentPrompt, "Enter the chart form comment"},
    {&rsChartJpgFilter, "JPG files|*.jpg"},
    {&rsChartPngFilter, "PNG files|*.png"},
    {&rsChartPdfFilter, "PDF files|*.pdf"},
};

// The keys below are this prefix, the control's object name, and Hint or Text: UpdateSpeedButton
// gives TChartStatisticFrameUpdateSpeedButtonHint. Renaming a control therefore means renaming its
// key as well.
constexpr const char* kPrefix = "TChartStatisticFrame";

// The items for the export size, the sliding frame and the data frame have no entry: their texts
// come from the document each time their menu is about to open.
const TEnglishUITwins kUITwins{
    {"TChartStatisticFrameUpdateSpeedButtonHint", "Update statistics chart"},
    {"TChartStatisticFrameAutoUpdateModeSpeedButtonHint", "Autoupdate mode"},
    {"TChartStatisticFrameDataBackwardSpeedButtonHint", "Previous data frame"},
    {"TChartStatisticFrameDataForwardSpeedButtonHint", "Next data frame"},
    {"TChartStatisticFrameStartTimeTimeEditHint", "Period start time"},
    {"TChartStatisticFrameStartDateDateEditHint", "Period start date"},
    {"TChartStatisticFrameEndTimeTimeEditHint", "Period end time"},
    {"TChartStatisticFrameEndDateDateEditHint", "Period end date"},
    {"TChartStatisticFrameAddSeriesSpeedButtonHint", "Add series"},
    {"TChartStatisticFrameRemoveSeriesSpeedButtonHint", "Remove series"},
    {"TChartStatisticFrameColorsSpeedButtonHint", "Series colors"},
    {"TChartStatisticFrameOrderSpeedButtonHint", "Series order"},
    {"TChartStatisticFrameStatisticViewsSettingsSpeedButtonHint", "Calculated views settings"},
    {"TChartStatisticFrameSettingsSpeedButtonHint", "Settings"},
    {"TChartStatisticFrameSaveChartSpeedButtonHint", "Save chart"},
    {"TChartStatisticFrameAutoreportSpeedButtonHint", "Automatic report"},
    {"TChartStatisticFrameParameterMenuItemText", "Parameter"},
    {"TChartStatisticFrameStatisticViewMenuItemText", "Calculated view"},
    {"TChartStatisticFrameShowThresholdsMenuItemText", "Show threshold lines"},
    {"TChartStatisticFrameShowMinMaxMenuItemText", "Show minimum and maximum lines"},
    {"TChartStatisticFrameShowLabelsMenuItemText", "Show series labels"},
    {"TChartStatisticFrameSkipNullsMenuItemText", "Skip null-values"},
    {"TChartStatisticFrameDataTypeMenuItemText", "Data type"},
    {"TChartStatisticFrameRealTimeDataMenuItemText", "Received from real time polls"},
    {"TChartStatisticFrameAutomaticStatisticDataMenuItemText", "Downloaded from device memory (automatic archive)"},
    {"TChartStatisticFrameManualStatisticDataMenuItemText", "Downloaded from device memory (manual archive)"},
    {"TChartStatisticFrameYBoundariesMenuItemText", "Y-axis boundaries"},
    {"TChartStatisticFrameYBoundariesAutomaticMenuItemText", "Automatic"},
    {"TChartStatisticFrameYBoundariesManualMenuItemText", "Manual"},
    {"TChartStatisticFrameRelativeDateTimeMenuItemText", "Relative time"},
    {"TChartStatisticFrameVerticalLineMenuItemText", "Marker line"},
    {"TChartStatisticFrameCommentMenuItemText", "Comment"},
    {"TChartStatisticFrameSaveChartJpgMenuItemText", "Save as JPG"},
    {"TChartStatisticFrameSaveChartPngMenuItemText", "Save as PNG"},
    {"TChartStatisticFrameSaveChartPdfMenuItemText", "Save as PDF"},
};

QString Q(const std::string& aText) { return QString::fromStdString(aText); }

// Replaces the first %s only and returns a pattern without one unchanged. In the English removal
// prompt %s is found at 15, so characters 0 to 14, the value, and the rest from 17 are joined. The
// value is not searched again, so a title that itself contains %s comes through as it is.
std::string Fill1(const std::string& aPattern, const std::string& aValue) {
  const std::size_t at = aPattern.find("%s");
  if (at == std::string::npos) return aPattern;
  return aPattern.substr(0, at) + aValue + aPattern.substr(at + 2);
}

QToolButton* Button(QWidget* aParent, const char* aName, const char* aHint, QStyle::StandardPixmap aIcon) {
  auto* b = new QToolButton(aParent);
  b->setObjectName(aName);
  b->setToolTip(QString::fromUtf8(aHint));
  b->setIcon(aParent->style()->standardIcon(aIcon));
  b->setAutoRaise(true);
  return b;
}

// An empty text is allowed for items whose text is set when the menu is about to show.
QAction* Item(QMenu* aMenu, const char* aName, const char* aText, bool aCheckable = false) {
  auto* a = aMenu->addAction(QString::fromUtf8(aText));
  a->setObjectName(aName);
  a->setCheckable(aCheckable);
  return a;
}

// The glow of a button that asks to be pressed: forest green, its softness
// breathing over two seconds.
void SetGlow(QToolButton* aButton, bool aOn) {
  auto* effect = dynamic_cast<QGraphicsDropShadowEffect*>(aButton->graphicsEffect());
  if (!aOn) {
    // Removing the effect makes Qt delete it, and the animation goes with it as its child.
    if (effect != nullptr) aButton->setGraphicsEffect(nullptr);
    return;
  }
  // The idle pass asks for the glow again and again; returning here leaves the running animation
  // alone, where a new one would keep starting over from zero blur.
  if (effect != nullptr) return;
  effect = new QGraphicsDropShadowEffect(aButton);
  effect->setColor(QColor(0x22, 0x8B, 0x22));
  effect->setOffset(0, 0);
  auto* animation = new QPropertyAnimation(effect, "blurRadius", effect);
  animation->setDuration(2000);
  // The blur grows from 0 to 14 in the first second and shrinks back to 0 in the next, so it
  // stands at 7 after half a second. A loop count of -1 repeats this until the effect is removed.
  animation->setKeyValueAt(0, 0.0);
  animation->setKeyValueAt(0.5, 14.0);
  animation->setKeyValueAt(1, 0.0);
  animation->setLoopCount(-1);
  aButton->setGraphicsEffect(effect);
  animation->start();
}

}  // namespace

// The functions keep aParent as a plain pointer, so the set must not be used after that widget is
// gone. The mrl:: prefix is needed where a member has the same name as the free function: without
// it the member would be found and the call would not reach the dialog.
TChartViewDialogs TChartViewDialogs::Standard(QWidget* aParent) {
  TChartViewDialogs d;
  d.PickColor = [aParent](const std::string& aText, uint32_t& aColor) { return mrl::PickColor(aText, aColor, aParent); };
  d.EditChartSize = [aParent](int& aWidth, int& aHeight) { return mrl::EditChartSize(aWidth, aHeight, aParent); };
  d.EditYAxisBoundaries = [aParent](double& aMin, double& aMax, int aDecimals) {
    return mrl::EditYAxisBoundaries(aMin, aMax, aDecimals, aParent);
  };
  d.InputTimeSpan = [](const std::string& aCaption, const std::string& aPrompt, int64_t& aSpan) {
    return mrl::InputTimeSpan(aCaption, aPrompt, aSpan);
  };
  d.InputText = [aParent](const std::string& aCaption, const std::string& aPrompt, std::string& aText) {
    bool ok = false;
    const QString answer = QInputDialog::getText(aParent, Q(aCaption), Q(aPrompt), QLineEdit::Normal, Q(aText), &ok);
    // The caller's text changes only on OK, so a cancelled dialog leaves it as it was; an empty
    // answer confirmed with OK does replace it.
    if (ok) aText = answer.toStdString();
    return ok;
  };
  d.OrderItems = [](const std::string& aCaption, std::vector<TOrderedItem>& aList) {
    return mrl::OrderItems(aCaption, aList);
  };
  d.ConfirmDeletion = [](const std::string& aPrompt) { return mrl::ConfirmDeletion(aPrompt); };
  d.SaveDialog = [](const std::string& aTitle, const std::string& aFilter, const std::string& aFolder) {
    return ExecuteSaveDialog(aTitle, aFilter, aFolder,
                             {TFileDialogOption::OverwritePrompt, TFileDialogOption::Resizable});
  };
  d.EditAutoreport = [aParent](TAutoreport& aAutoreport) { return mrl::EditAutoreport(aAutoreport, aParent); };
  d.AddStatisticView = [aParent](const std::vector<TParameter*>& aParameters) {
    return mrl::AddStatisticView(aParameters, TStatisticViewKind::Chart, aParent);
  };
  d.EditStatisticView = [aParent](TStatisticView& aView, const std::vector<TParameter*>& aParameters) {
    return mrl::EditStatisticView(aView, aParameters, aParent);
  };
  return d;
}

// The order of the steps matters. The layout must exist before BuildToolBar adds the bar to it,
// the tool bar before BuildMenus, which ends by setting the auto-update button, and the chart
// widget before Refresh, which repaints it. TranslateUI comes after both builders so that it finds
// their named controls.
TChartView::TChartView(TChartStatisticModel& aChart, QWidget* aParent) : QWidget(aParent), FChart(aChart) {
  setObjectName("ChartStatisticFrame");
  Dialogs = TChartViewDialogs::Standard(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  BuildToolBar();
  BuildMenus();
  FChartWidget = new TChartWidget(FChart, this);
  layout->addWidget(FChartWidget, 1);
  FChartWidget->OnLegendClick = [this](TChartLine& aLine, bool aVisible) { ChartClickLegend(aLine, aVisible); };
  // The handler captures this, and assigning it replaces whatever handler the document had before.
  FChart.OnLiveUpdate = [this] { Repaint(); };
  // A temporary window hides the buttons for adding and removing lines, for the calculated views'
  // settings and for the automatic report. The document is asked once, here, so a later change of
  // its persistence would not show or hide them.
  const bool persistent = FChart.Persistent();
  AddSeriesSpeedButton->setVisible(persistent);
  RemoveSeriesSpeedButton->setVisible(persistent);
  StatisticViewsSettingsSpeedButton->setVisible(persistent);
  AutoreportSpeedButton->setVisible(persistent);
  TranslateUI(this, kPrefix);
  WritePeriod();
  Refresh();
}

// The document can live on after the view, for instance when someone else holds it, and its next
// live update would then call into a destroyed object. The document must still exist at this
// point, which is why the frame deletes the view before the base lets the document go.
TChartView::~TChartView() { FChart.OnLiveUpdate = nullptr; }

void TChartView::BuildToolBar() {
  auto* bar = new QWidget(this);
  bar->setObjectName("ToolBar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(2, 2, 2, 2);
  row->setSpacing(2);
  UpdateSpeedButton = Button(bar, "UpdateSpeedButton", "Построить график из архивных значений", QStyle::SP_BrowserReload);
  AutoUpdateModeSpeedButton = Button(bar, "AutoUpdateModeSpeedButton", "Режим автообновления графика", QStyle::SP_MediaPlay);
  AutoUpdateModeSpeedButton->setCheckable(true);
  DataBackwardSpeedButton = Button(bar, "DataBackwardSpeedButton", "Предыдущий период", QStyle::SP_ArrowLeft);
  DataForwardSpeedButton = Button(bar, "DataForwardSpeedButton", "Следующий период", QStyle::SP_ArrowRight);
  StartTimeTimeEdit = new QTimeEdit(bar);
  StartTimeTimeEdit->setObjectName("StartTimeTimeEdit");
  StartTimeTimeEdit->setToolTip(QString::fromUtf8("Время начала периода"));
  StartDateDateEdit = new QDateEdit(bar);
  StartDateDateEdit->setObjectName("StartDateDateEdit");
  StartDateDateEdit->setToolTip(QString::fromUtf8("Дата начала периода"));
  EndTimeTimeEdit = new QTimeEdit(bar);
  EndTimeTimeEdit->setObjectName("EndTimeTimeEdit");
  EndTimeTimeEdit->setToolTip(QString::fromUtf8("Время окончания периода"));
  EndDateDateEdit = new QDateEdit(bar);
  EndDateDateEdit->setObjectName("EndDateDateEdit");
  EndDateDateEdit->setToolTip(QString::fromUtf8("Дата окончания периода"));
  for (QTimeEdit* e : {StartTimeTimeEdit, EndTimeTimeEdit}) e->setDisplayFormat("HH:mm:ss");
  for (QDateEdit* e : {StartDateDateEdit, EndDateDateEdit}) {
    e->setDisplayFormat("dd.MM.yyyy");
    e->setCalendarPopup(true);
  }
  AddSeriesSpeedButton = Button(bar, "AddSeriesSpeedButton", "Добавить линию на график", QStyle::SP_FileDialogNewFolder);
  RemoveSeriesSpeedButton = Button(bar, "RemoveSeriesSpeedButton", "Удалить линию с графика", QStyle::SP_TrashIcon);
  ColorsSpeedButton = Button(bar, "ColorsSpeedButton", "Цвета линий", QStyle::SP_DesktopIcon);
  OrderSpeedButton = Button(bar, "OrderSpeedButton", "Порядок линий", QStyle::SP_ArrowDown);
  StatisticViewsSettingsSpeedButton =
      Button(bar, "StatisticViewsSettingsSpeedButton", "Настройки вычисляемых представлений", QStyle::SP_FileDialogDetailedView);
  SettingsSpeedButton = Button(bar, "SettingsSpeedButton", "Настройки", QStyle::SP_FileDialogContentsView);
  SaveChartSpeedButton = Button(bar, "SaveChartSpeedButton", "Сохранить график", QStyle::SP_DialogSaveButton);
  AutoreportSpeedButton = Button(bar, "AutoreportSpeedButton", "Автоматический отчёт", QStyle::SP_FileDialogInfoView);
  // The order of this list is the order of the controls from left to right. A control left out
  // would still be a child of the bar but would have no place in its row.
  for (QWidget* w : std::initializer_list<QWidget*>{
           UpdateSpeedButton, AutoUpdateModeSpeedButton, DataBackwardSpeedButton, DataForwardSpeedButton,
           StartTimeTimeEdit, StartDateDateEdit, EndTimeTimeEdit, EndDateDateEdit, AddSeriesSpeedButton,
           RemoveSeriesSpeedButton, ColorsSpeedButton, OrderSpeedButton, StatisticViewsSettingsSpeedButton,
           SettingsSpeedButton, SaveChartSpeedButton, AutoreportSpeedButton})
    row->addWidget(w);
  row->addStretch(1);
  // The cast relies on the constructor having installed a QVBoxLayout. The bar is added before the
  // chart widget, which puts it on top.
  static_cast<QVBoxLayout*>(layout())->addWidget(bar);

  connect(UpdateSpeedButton, &QToolButton::clicked, this, [this] { UpdateSpeedButtonClick(); });
  connect(AutoUpdateModeSpeedButton, &QToolButton::clicked, this, [this] { AutoUpdateModeSpeedButtonClick(); });
  connect(DataBackwardSpeedButton, &QToolButton::clicked, this, [this] { DataBackwardSpeedButtonClick(); });
  connect(DataForwardSpeedButton, &QToolButton::clicked, this, [this] { DataForwardSpeedButtonClick(); });
  connect(OrderSpeedButton, &QToolButton::clicked, this, [this] { OrderSpeedButtonClick(); });
  connect(AutoreportSpeedButton, &QToolButton::clicked, this, [this] { AutoreportSpeedButtonClick(); });
  // These buttons share one handler, which tells them apart by the pointer it gets. A button added
  // here also needs a branch in PopupMenuButtonClick, or its click does nothing.
  for (QToolButton* b : {SettingsSpeedButton, SaveChartSpeedButton, AddSeriesSpeedButton, RemoveSeriesSpeedButton,
                         ColorsSpeedButton, StatisticViewsSettingsSpeedButton})
    connect(b, &QToolButton::clicked, this, [this, b] { PopupMenuButtonClick(b); });
}

// Creates the menus once. The add, save and settings menus get their fixed items here; the three
// menus that list the chart's lines stay empty until FillLineMenus fills them for an opening.
void TChartView::BuildMenus() {
  AddSeriesPopupMenu = new QMenu(this);
  AddSeriesPopupMenu->setObjectName("AddSeriesPopupMenu");
  ParameterMenuItem = Item(AddSeriesPopupMenu, "ParameterMenuItem", "Параметр");
  StatisticViewMenuItem = Item(AddSeriesPopupMenu, "StatisticViewMenuItem", "Вычисляемое представление");
  connect(ParameterMenuItem, &QAction::triggered, this, [this] { ParameterMenuItemClick(); });
  connect(StatisticViewMenuItem, &QAction::triggered, this, [this] { StatisticViewMenuItemClick(); });

  RemoveSeriesPopupMenu = new QMenu(this);
  RemoveSeriesPopupMenu->setObjectName("RemoveSeriesPopupMenu");
  SeriesColorPopupMenu = new QMenu(this);
  SeriesColorPopupMenu->setObjectName("SeriesColorPopupMenu");
  StatisticViewsSettingsPopupMenu = new QMenu(this);
  StatisticViewsSettingsPopupMenu->setObjectName("StatisticViewsSettingsPopupMenu");

  SaveChartPopupMenu = new QMenu(this);
  SaveChartPopupMenu->setObjectName("SaveChartPopupMenu");
  SaveChartJpgMenuItem = Item(SaveChartPopupMenu, "SaveChartJpgMenuItem", "Сохранить в формате JPG");
  SaveChartPngMenuItem = Item(SaveChartPopupMenu, "SaveChartPngMenuItem", "Сохранить в формате PNG");
  SaveChartPdfMenuItem = Item(SaveChartPopupMenu, "SaveChartPdfMenuItem", "Сохранить в формате PDF");
  SaveChartPopupMenu->addSeparator();
  WidthHeightMenuItem = Item(SaveChartPopupMenu, "WidthHeightMenuItem", "");
  // The filter text is loaded at the click and not when the menu is built, so it is in the
  // language in use at that moment.
  connect(SaveChartJpgMenuItem, &QAction::triggered, this, [this] { SaveChartItem(LoadResString(rsChartJpgFilter)); });
  connect(SaveChartPngMenuItem, &QAction::triggered, this, [this] { SaveChartItem(LoadResString(rsChartPngFilter)); });
  connect(SaveChartPdfMenuItem, &QAction::triggered, this, [this] { SaveChartItem(LoadResString(rsChartPdfFilter)); });
  connect(WidthHeightMenuItem, &QAction::triggered, this, [this] { WidthHeightMenuItemClick(); });
  connect(SaveChartPopupMenu, &QMenu::aboutToShow, this, [this] { SaveChartPopupMenuPopup(); });

  SettingsPopupMenu = new QMenu(this);
  SettingsPopupMenu->setObjectName("SettingsPopupMenu");
  ShowThresholdsMenuItem = Item(SettingsPopupMenu, "ShowThresholdsMenuItem", "Показывать линии пороговых значений", true);
  ShowMinMaxMenuItem =
      Item(SettingsPopupMenu, "ShowMinMaxMenuItem", "Показывать линии максимальных и минимальных значений", true);
  ShowLabelsMenuItem = Item(SettingsPopupMenu, "ShowLabelsMenuItem", "Подписать линии графика", true);
  SkipNullsMenuItem = Item(SettingsPopupMenu, "SkipNullsMenuItem", "Не показывать ошибки", true);
  auto* dataType = SettingsPopupMenu->addMenu(QString::fromUtf8("Тип данных"));
  // The submenu's own action carries the object name, since that action is the entry the user sees
  // in the parent menu and the one whose text has a translation key.
  DataTypeMenuItem = dataType->menuAction();
  DataTypeMenuItem->setObjectName("DataTypeMenuItem");
  RealTimeDataMenuItem =
      Item(dataType, "RealTimeDataMenuItem", "Полученные в результате опроса прибора в реальном времени", true);
  AutomaticStatisticDataMenuItem = Item(dataType, "AutomaticStatisticDataMenuItem",
                                        "Загруженные из внутренней памяти прибора (автоматическая статистика)", true);
  ManualStatisticDataMenuItem = Item(dataType, "ManualStatisticDataMenuItem",
                                     "Загруженные из внутренней памяти прибора (ручная статистика)", true);
  auto* bounds = SettingsPopupMenu->addMenu(QString::fromUtf8("Границы по оси Y"));
  YBoundariesMenuItem = bounds->menuAction();
  YBoundariesMenuItem->setObjectName("YBoundariesMenuItem");
  YBoundariesAutomaticMenuItem = Item(bounds, "YBoundariesAutomaticMenuItem", "Рассчитать автоматически", true);
  YBoundariesManualMenuItem = Item(bounds, "YBoundariesManualMenuItem", "Задать вручную", true);
  RelativeDateTimeMenuItem = Item(SettingsPopupMenu, "RelativeDateTimeMenuItem", "Относительное время", true);
  VerticalLineMenuItem = Item(SettingsPopupMenu, "VerticalLineMenuItem", "Маркер-линия", true);
  SettingsPopupMenu->addSeparator();
  AutoupdateSlidingFrameMenuItem = Item(SettingsPopupMenu, "AutoupdateSlidingFrameMenuItem", "");
  DataFrameMenuItem = Item(SettingsPopupMenu, "DataFrameMenuItem", "");
  CommentMenuItem = Item(SettingsPopupMenu, "CommentMenuItem", "Комментарий");
  connect(SettingsPopupMenu, &QMenu::aboutToShow, this, [this] { SettingsPopupMenuPopup(); });

  SettingsItem(ShowThresholdsMenuItem, [this](bool v) { FChart.SetShowThresholds(v); });
  SettingsItem(ShowMinMaxMenuItem, [this](bool v) { FChart.SetShowMinMax(v); });
  SettingsItem(ShowLabelsMenuItem, [this](bool v) { FChart.SetShowLabels(v); });
  SettingsItem(SkipNullsMenuItem, [this](bool v) { FChart.SetSkipNulls(v); });
  // The number tells the document which data source is meant: 0 for real time polls, 1 for the
  // automatic archive, 2 for the manual archive. The marks are read back from three separate
  // settings in SyncMenuChecks, so both places have to agree on this order.
  SettingsItem(RealTimeDataMenuItem, [this](bool v) { FChart.SetDataSourceShown(0, v); });
  SettingsItem(AutomaticStatisticDataMenuItem, [this](bool v) { FChart.SetDataSourceShown(1, v); });
  SettingsItem(ManualStatisticDataMenuItem, [this](bool v) { FChart.SetDataSourceShown(2, v); });
  // The new check state is ignored: a click on the item while it is checked makes Qt uncheck it,
  // yet the command is still "automatic", and SyncMenuChecks then sets the mark from the document.
  SettingsItem(YBoundariesAutomaticMenuItem, [this](bool) { FChart.SetYBoundariesAutomatic(); });
  SettingsItem(RelativeDateTimeMenuItem, [this](bool v) { FChart.SetRelativeDateTime(v); });
  SettingsItem(VerticalLineMenuItem, [this](bool v) { FChart.SetVerticalLine(v); });
  // Connected apart from the items above because the bounds have to be asked for before there is
  // anything to set.
  connect(YBoundariesManualMenuItem, &QAction::triggered, this, [this] { YBoundariesManualMenuItemClick(); });
  connect(AutoupdateSlidingFrameMenuItem, &QAction::triggered, this, [this] {
    Guarded([&] {
      // The dialog edits a local copy, so Cancel leaves the document alone. The item's own text
      // needs no update here, as it is written anew the next time the menu opens. The data frame
      // below works the same way.
      int64_t span = FChart.AutoupdateSlidingFrame;
      if (Dialogs.InputTimeSpan(FChart.Caption(), LoadResString(rsChartSlidingFramePrompt), span))
        FChart.SetAutoupdateSlidingFrame(span);
    });
  });
  connect(DataFrameMenuItem, &QAction::triggered, this, [this] {
    Guarded([&] {
      int64_t span = FChart.DataFrame;
      if (Dialogs.InputTimeSpan(FChart.Caption(), LoadResString(rsChartDataFramePrompt), span))
        FChart.SetDataFrame(span);
    });
  });
  connect(CommentMenuItem, &QAction::triggered, this, [this] {
    Guarded([&] {
      std::string text = FChart.Comment;
      if (Dialogs.InputText(LoadResString(rsChartCommentCaption), LoadResString(rsChartCommentPrompt), text))
        FChart.SetComment(text);
    });
    Repaint();
  });
  SyncMenuChecks();
}

// Qt flips a checkable item before it emits triggered, so aChecked is the state the user asks for.
// The command is captured by value because the function passed in is a temporary that is gone once
// the connection is made.
void TChartView::SettingsItem(QAction* aItem, const std::function<void(bool)>& aCommand) {
  connect(aItem, &QAction::triggered, this, [this, aItem, aCommand](bool aChecked) {
    Guarded([&] { aCommand(aChecked); });
    // The items show the document, whatever the command made of the click.
    SyncMenuChecks();
    Repaint();
  });
}

// Setting a check from code emits toggled but neither triggered nor clicked, and the handlers
// listen to the latter two, so this can run after a command without starting another one.
void TChartView::SyncMenuChecks() {
  const auto& s = FChart.Settings;
  ShowThresholdsMenuItem->setChecked(s.ShowThresholds);
  ShowMinMaxMenuItem->setChecked(s.ShowMinMax);
  ShowLabelsMenuItem->setChecked(s.ShowLabels);
  SkipNullsMenuItem->setChecked(s.SkipNulls);
  RealTimeDataMenuItem->setChecked(s.RealTimeData);
  AutomaticStatisticDataMenuItem->setChecked(s.AutomaticStatisticData);
  ManualStatisticDataMenuItem->setChecked(s.ManualStatisticData);
  YBoundariesAutomaticMenuItem->setChecked(s.YBoundariesAutomatic);
  YBoundariesManualMenuItem->setChecked(s.YBoundariesManual);
  RelativeDateTimeMenuItem->setChecked(s.RelativeDateTime);
  VerticalLineMenuItem->setChecked(s.VerticalLine);
  AutoUpdateModeSpeedButton->setChecked(s.AutoUpdateMode);
}

// The checks come first because OnIdle reads the auto-update button to decide what is enabled.
// Writing the period replaces what stands in the four fields, so an edit that no command has
// passed to the document yet is lost.
void TChartView::Refresh() {
  SyncMenuChecks();
  WritePeriod();
  OnIdle();
  Repaint();
}

void TChartView::Repaint() {
  // A shown chart lays out in its next paint; a hidden one now, so its
  // layout (axis range, legend) answers the keys and the tests.
  if (!FChartWidget->isVisible()) FChartWidget->UpdateLayout();
  // Only asks for a paint, so several calls within one handler end in a single drawing.
  FChartWidget->update();
}

// With auto-update on, manual is false and the listed controls are disabled, among them the period
// fields and the buttons that change the set of lines. The auto-update button is not in the list,
// since the user needs it to get back. This runs on every idle pass, so it must stay cheap and
// give the same result when repeated.
void TChartView::OnIdle() {
  const bool manual = !AutoUpdateModeSpeedButton->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{UpdateSpeedButton, StartTimeTimeEdit, StartDateDateEdit,
                                                    EndTimeTimeEdit, EndDateDateEdit, DataBackwardSpeedButton,
                                                    DataForwardSpeedButton, AddSeriesSpeedButton,
                                                    RemoveSeriesSpeedButton, OrderSpeedButton,
                                                    StatisticViewsSettingsSpeedButton})
    w->setEnabled(manual);
  // The add button glows as long as the chart has no attached parameter.
  SetAddGlow(FChart.AttachedParameters().empty());
  // A disabled button cannot be pressed, so it must not go on asking for it.
  if (!UpdateSpeedButton->isEnabled()) SetUpdateGlow(false);
}

void TChartView::SetUpdateGlow(bool aOn) {
  FUpdateGlow = aOn;
  SetGlow(UpdateSpeedButton, aOn);
}

void TChartView::SetAddGlow(bool aOn) {
  FAddGlow = aOn;
  SetGlow(AddSeriesSpeedButton, aOn);
}

// Takes the fields as local time and stores Unix milliseconds: at UTC+3, 01.01.2024 03:00:00
// becomes 1704067200000. It writes straight into the document, which the period shifts need so
// that they start from what the user sees; the commands that receive a period use EditedPeriod
// instead.
void TChartView::ReadPeriod() {
  const QDateTime start(StartDateDateEdit->date(), StartTimeTimeEdit->time());
  const QDateTime end(EndDateDateEdit->date(), EndTimeTimeEdit->time());
  FChart.PeriodStart = start.toMSecsSinceEpoch();
  FChart.PeriodEnd = end.toMSecsSinceEpoch();
}

// The reverse of ReadPeriod: Unix milliseconds become local date and time, split over two fields
// for each end of the period.
void TChartView::WritePeriod() {
  const QDateTime start = QDateTime::fromMSecsSinceEpoch(FChart.PeriodStart);
  const QDateTime end = QDateTime::fromMSecsSinceEpoch(FChart.PeriodEnd);
  StartDateDateEdit->setDate(start.date());
  StartTimeTimeEdit->setTime(start.time());
  EndDateDateEdit->setDate(end.date());
  EndTimeTimeEdit->setTime(end.time());
}

// Translates the view's own dialog set into the one the document's commands expect. The functions
// are taken at the time of the call, so a dialog replaced in Dialogs counts from the next command
// on. One of them captures this, so the result must not outlive the view.
TWindowDialogs TChartView::CommandDialogs() const {
  TWindowDialogs d;
  d.SelectParameters = [](std::vector<TParameter*>& aParameters) { return SelectParameters(aParameters); };
  // The kind the command passes is dropped, because the view's standard dialog is already fixed to
  // chart views.
  d.AddStatisticView = [this](const std::vector<TParameter*>& aParameters, TStatisticViewKind) {
    return Dialogs.AddStatisticView(aParameters);
  };
  d.EditStatisticView = Dialogs.EditStatisticView;
  d.Order = Dialogs.OrderItems;
  d.EditAutoreport = Dialogs.EditAutoreport;
  return d;
}

// What aObject points to depends on the command: the plot and the two add commands get a
// TChartPeriod, the view settings a TStatisticViewChart. The pointer is untyped, so the compiler
// does not notice a wrong pairing of name and object.
bool TChartView::RunCommand(const char* aName, const void* aObject) {
  TWindowDialogs dialogs = CommandDialogs();
  return FChart.RunCommand(aName, dialogs, aObject);
}

// Unlike ReadPeriod this leaves the document untouched; the period is handed to the command, and
// what becomes of it is decided there.
TChartPeriod TChartView::EditedPeriod() const {
  const QDateTime start(StartDateDateEdit->date(), StartTimeTimeEdit->time());
  const QDateTime end(EndDateDateEdit->date(), EndTimeTimeEdit->time());
  return {start.toMSecsSinceEpoch(), end.toMSecsSinceEpoch()};
}

void TChartView::UpdateSpeedButtonClick() {
  Guarded([&] {
    const TChartPeriod period = EditedPeriod();
    // The glow goes once the right allowed the plot.
    if (RunCommand("UpdateSpeedButton", &period)) SetUpdateGlow(false);
  });
  Repaint();
}

// The document first takes the edited period and is then shifted by one step back. The glow is
// turned off only if the shift did not throw. The fields are written outside Guarded, so they show
// the period the document holds.
void TChartView::DataBackwardSpeedButtonClick() {
  Guarded([&] {
    ReadPeriod();
    FChart.ShiftPeriod(-1);
    SetUpdateGlow(false);
  });
  WritePeriod();
  Repaint();
}

// The same steps as for the previous period, with the shift going forward.
void TChartView::DataForwardSpeedButtonClick() {
  Guarded([&] {
    ReadPeriod();
    FChart.ShiftPeriod(+1);
    SetUpdateGlow(false);
  });
  WritePeriod();
  Repaint();
}

void TChartView::AutoUpdateModeSpeedButtonClick() {
  // Qt has toggled the button before the click arrives, so this is the mode the user wants and not
  // yet the one the document is in.
  const bool on = AutoUpdateModeSpeedButton->isChecked();
  Guarded([&] {
    FChart.SwitchAutoUpdateMode(on);
    SetUpdateGlow(false);
  });
  // A refused switch leaves the button as the document is.
  AutoUpdateModeSpeedButton->setChecked(FChart.Settings.AutoUpdateMode);
  // Enables or disables the controls at once instead of leaving them in the old state until the
  // next idle pass.
  OnIdle();
  Repaint();
}

void TChartView::PopupMenuButtonClick(QToolButton* aSender) {
  Guarded([&] {
    QMenu* menu = nullptr;
    if (aSender == SettingsSpeedButton) {
      menu = SettingsPopupMenu;
    } else if (aSender == SaveChartSpeedButton) {
      menu = SaveChartPopupMenu;
    } else if (aSender == AddSeriesSpeedButton) {
      menu = AddSeriesPopupMenu;
    } else if (aSender == RemoveSeriesSpeedButton || aSender == ColorsSpeedButton ||
               aSender == StatisticViewsSettingsSpeedButton) {
      // The lines may have changed since the last opening, so the three line menus are built again
      // each time.
      FillLineMenus();
      menu = aSender == RemoveSeriesSpeedButton ? RemoveSeriesPopupMenu
             : aSender == ColorsSpeedButton     ? SeriesColorPopupMenu
                                                : StatisticViewsSettingsPopupMenu;
    }
    // Leaves the handler for a button that has no menu here.
    if (menu == nullptr) return;
    // The button's object name doubles as the command name. If the command throws, the next line
    // is not reached and no menu opens; its result is not looked at.
    RunCommand(aSender->objectName().toUtf8().constData());
    TWindowView::Popup(menu);
  });
}

// Runs just before the menu shows, as two of the item texts come from the document and may have
// changed since. The sliding frame can be set only while auto-update is on.
void TChartView::SettingsPopupMenuPopup() {
  SyncMenuChecks();
  AutoupdateSlidingFrameMenuItem->setText(Q(FChart.SlidingFrameItemText()));
  AutoupdateSlidingFrameMenuItem->setEnabled(AutoUpdateModeSpeedButton->isChecked());
  DataFrameMenuItem->setText(Q(FChart.DataFrameItemText()));
  HideRedundantSeparators(SettingsPopupMenu);
}

void TChartView::SaveChartPopupMenuPopup() {
  WidthHeightMenuItem->setText(Q(FChart.ExportSizeItemText()));
  HideRedundantSeparators(SaveChartPopupMenu);
}

// Clearing deletes the old items together with the pointers their handlers captured. A handler
// keeps the object's address and title and not the line itself, because the line can be gone by
// the time of the click.
void TChartView::FillLineMenus() {
  RemoveSeriesPopupMenu->clear();
  SeriesColorPopupMenu->clear();
  StatisticViewsSettingsPopupMenu->clear();
  for (const auto& line : FChart.Lines()) {
    // A line stands for a parameter or for a calculated view, and the address of whichever it has
    // serves as its identity in the commands below.
    const void* object = line->Parameter != nullptr ? static_cast<const void*>(line->Parameter)
                                                    : static_cast<const void*>(line->View);
    const QString title = Q(line->Title);
    const std::string text = line->Title;
    // Removal runs after the menu has closed: the item goes with the line.
    QAction* remove = RemoveSeriesPopupMenu->addAction(title);
    remove->setIcon(ImageListIcon(line->Parameter != nullptr ? 8 : 16));
    connect(remove, &QAction::triggered, this, [this, object, text] {
      Guarded([&] {
        if (!Dialogs.ConfirmDeletion(Fill1(LoadResString(rsChartRemoveSeriesPrompt), text))) return;
        FChart.RemoveSeriesCommand(object);
      });
      Repaint();
    }, Qt::QueuedConnection);
    // The line's colour is shown as a small filled picture beside its title; the value is read as
    // ARGB.
    QPixmap swatch(20, 14);
    swatch.fill(QColor::fromRgba(line->Color));
    QAction* color = SeriesColorPopupMenu->addAction(QIcon(swatch), title);
    connect(color, &QAction::triggered, this, [this, object, text] {
      Guarded([&] {
        TChartLine* found = nullptr;
        // Looks the line up again by address at the click. The captured address is only compared
        // here, not followed, so a line that has gone since is simply not found and nothing
        // happens.
        for (const auto& l : FChart.Lines())
          if (l->Parameter == object || l->View == object) found = l.get();
        if (found == nullptr) return;
        // The picker works on a copy, and the document gets the new colour only when the dialog is
        // confirmed.
        uint32_t argb = found->Color;
        if (Dialogs.PickColor(text, argb)) FChart.SeriesColorCommand(object, argb);
      });
      Repaint();
    });
    // Only calculated views have settings, so a chart made of parameters alone leaves this menu
    // empty.
    if (line->View != nullptr) {
      TStatisticViewChart* view = line->View;
      QAction* settings = StatisticViewsSettingsPopupMenu->addAction(title);
      settings->setObjectName("StatisticViewSettingsMenuItem");
      connect(settings, &QAction::triggered, this, [this, view] {
        Guarded([&] { RunCommand("StatisticViewSettingsMenuItem", view); });
        Repaint();
      });
    }
  }
  HideRedundantSeparators(SeriesColorPopupMenu);
}

void TChartView::SaveChartItem(const std::string& aFilter) {
  // Checked before the dialog opens, so the user is not asked for a file while another export of
  // this window is still running.
  if (TWindowView::ExportingIn(this)) return;
  Guarded([&] {
    const std::string file = Dialogs.SaveDialog(LoadResString(rsChartFileTitle), aFilter, ExportDialogFolder());
    // An empty name means the dialog was cancelled; the remembered folder then stays as it was.
    if (file.empty()) return;
    // ExportDialogFolder gives a reference, so this assignment changes the shared folder the next
    // save dialog starts in: /charts/a.png leaves /charts.
    ExportDialogFolder() = std::filesystem::path(file).parent_path().string();
    // A large picture of many points takes seconds: drawn from a copy of
    // what the window shows, on a worker.
    std::shared_ptr<const TChartStatisticModel> copy = FChart.ExportCopy(true);
    // The worker's function holds the copy through a shared pointer, which keeps it alive until
    // the function is destroyed; std::function has to be copyable, so a unique pointer could not
    // be captured. Only the file name goes to the saving call, not the filter that was picked.
    TWindowView::ExportFrom(this, LoadResString(rsChartFileTitle), [copy, file] { copy->SaveChartToFile(file); },
                            LoadResString(rsChartSaved));
  });
}

// Both sizes are edited as local copies and set together on OK. The menu item shows the new size
// at its next opening, when its text is asked from the document again.
void TChartView::WidthHeightMenuItemClick() {
  Guarded([&] {
    int width = FChart.ExportWidth, height = FChart.ExportHeight;
    if (Dialogs.EditChartSize(width, height)) FChart.SetExportSize(width, height);
  });
}

void TChartView::YBoundariesManualMenuItemClick() {
  Guarded([&] {
    double minimum = FChart.YMinBoundary, maximum = FChart.YMaxBoundary;
    // Bounds that do not enclose a range would leave an empty axis.
    if (Dialogs.EditYAxisBoundaries(minimum, maximum, FChart.MaxParameterDecimal()) && minimum < maximum)
      FChart.SetYBoundariesManual(minimum, maximum);
  });
  // Qt has already changed the mark of the clicked item, so after Cancel or dropped bounds this
  // brings both boundary items back to what the document says.
  SyncMenuChecks();
  Repaint();
}

void TChartView::ParameterMenuItemClick() {
  Guarded([&] {
    const TChartPeriod period = EditedPeriod();
    // The update button starts to glow when the command went through but the chart is not plotted
    // yet. In auto-update mode that button is disabled, so the call turns the glow off instead.
    if (RunCommand("ParameterMenuItem", &period) && !FChart.ChartPlotted()) SetUpdateGlow(UpdateSpeedButton->isEnabled());
  });
  // Lets the glow of the add button go at once if the chart now has a parameter.
  OnIdle();
  Repaint();
}

void TChartView::StatisticViewMenuItemClick() {
  Guarded([&] {
    // The period currently in the fields goes along, even if it has not been plotted yet.
    const TChartPeriod period = EditedPeriod();
    RunCommand("StatisticViewMenuItem", &period);
  });
  Repaint();
}

void TChartView::OrderSpeedButtonClick() {
  Guarded([&] { RunCommand("OrderSpeedButton"); });
  Repaint();
}

void TChartView::AutoreportSpeedButtonClick() {
  Guarded([&] { RunCommand("AutoreportSpeedButton"); });
}

// The document decides what the click on the legend does to the line; the repaint then shows the
// outcome, changed or not.
void TChartView::ChartClickLegend(TChartLine& aLine, bool aVisible) {
  Guarded([&] { FChart.ChartClickLegend(aLine, aVisible); });
  Repaint();
}

// A key the chart does not use goes to the base class, which leaves the event ignored so that Qt
// can offer it to the parent widget.
void TChartView::keyPressEvent(QKeyEvent* aEvent) {
  if (FrameKeyDown(aEvent->key(), aEvent->text()))
    aEvent->accept();
  else
    QWidget::keyPressEvent(aEvent);
}

// Reached both from the view's own key events and from the frame that hosts it. Space counts by
// its key code or by its text, and any other key is refused at once.
bool TChartView::FrameKeyDown(int aKey, const QString& aText) {
  if (aKey != Qt::Key_Space && aText != " ") return false;
  // The marker needs the range of the time axis as last laid out. A hidden chart has one too,
  // because Repaint lays it out directly instead of waiting for a paint.
  const TChartWidget::TLayout& layout = FChartWidget->Layout();
  // When the document has no use for the key, false goes back to the caller and nothing is
  // redrawn.
  const bool used = FChart.ToggleMarkerFixed(layout.XMin, layout.XMax);
  if (used) Repaint();
  return used;
}

}  // namespace mrl
