/*
 * Shows a parameter's OPC item settings as a page and runs the dialog that edits them alone. User
 * edits go into the page's model, then Edited() redraws the page and tells the listener. The item
 * button browses the server and writes the picked identifier through the same path. In the dialog
 * the model is a working copy, and the parameter is written only when the user accepts.
 */
#include "configui/ui/terminals/OPCParameterFrameWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include <memory>

#include "configui/ui/device/FormBinding.h"
#include "configui/ui/terminals/TerminalFrameWidgetKit.h"
#include "configui/ui/windows/TreePickerForms.h"
#include "widgets/Messages.h"
#include "widgets/SmallDialogs.h"

namespace mrl::configui {

namespace {

// The picker's items of one level: leaves refer to their browse item (alive
// while the picker is open), branches to nothing and cannot be confirmed.
std::vector<QTreeWidgetItem*> TreeItems(const std::vector<opc::TOPCBrowseItem>& aLevel) {
  // These items have no parent yet, so whoever receives the vector takes them over; children are
  // owned by their parent item through addChild().
  std::vector<QTreeWidgetItem*> items;
  for (const opc::TOPCBrowseItem& b : aLevel) {
    auto* item = new QTreeWidgetItem({QStr(b.Text)});
    item->setForeground(0, QColor::fromRgba(b.Color));
    // The address goes in as an integer so that a QVariant can carry it. It stays valid only while
    // the browse vectors live unchanged, hence aLevel and b are taken by reference and never
    // copied.
    if (b.Selectable) item->setData(0, kTreeViewItemObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(&b)));
    for (QTreeWidgetItem* child : TreeItems(b.Children)) item->addChild(child);
    items.push_back(item);
  }
  return items;
}

}  // namespace

TOPCParameterSettingsFrame::TOPCParameterSettingsFrame(TOPCParameterSettingsModel& aModel, QWidget* aParent)
    : TParameterPage(aParent), FModel(aModel) {
  setObjectName("OPCParameterSettingsFrame");
  auto* edit = NamedControl(new QLineEdit, "ItemIDEdit");
  auto* label = BuddyLabel("ItemIDLabel", edit);
  auto* properties = NamedControl(new QToolButton, "ItemPropertiesSpeedButton");
  properties->setIcon(QApplication::style()->standardIcon(QStyle::SP_FileDialogInfoView));
  properties->setToolTip(QStr(LoadResString(opc::rsOPCParameterPropertiesHint)));
  auto* row = NamedControl(new QWidget, "ItemIDLayout");
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->addWidget(edit, 1);
  rowLayout->addWidget(properties);
  auto* find = NamedControl(new QPushButton, "ItemIDButton");
  auto* uncertain = NamedControl(new QCheckBox, "AcceptUncertainQualityCheckBox");
  uncertain->setToolTip(QStr(LoadResString(opc::rsOPCParameterAcceptUncertainHint)));
  auto* windowsOnly = NamedControl(new QLabel, "WindowsOnlyLabel");
  windowsOnly->setAlignment(Qt::AlignCenter);
  windowsOnly->setWordWrap(true);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(row);
  layout->addWidget(find, 0, Qt::AlignLeft);
  layout->addWidget(uncertain);
  layout->addWidget(windowsOnly, 1);
  // When the label above is hidden its stretch goes with it, and this one keeps the controls at
  // the top.
  layout->addStretch(1);

  // textEdited fires for typing only, so text set by Refresh() does not come back here as an edit.
  connect(edit, &QLineEdit::textEdited, this, [this](const QString& aText) {
    FModel.SetItemID(aText.toStdString());
    Edited();
  });
  connect(uncertain, &QCheckBox::toggled, this, [this](bool aChecked) {
    FModel.SetAcceptUncertainQuality(aChecked);
    Edited();
  });
  connect(find, &QPushButton::clicked, this, [this] { ItemIDButtonClick(); });
  connect(properties, &QToolButton::clicked, this, [this] { ItemPropertiesSpeedButtonClick(); });
  Refresh();
}

void TOPCParameterSettingsFrame::Refresh() { ApplyViewState(this, FModel.ViewState()); }

// Redraws before notifying, so a listener that looks at the page finds it already in step with the
// model. OnChanged may be empty.
void TOPCParameterSettingsFrame::Edited() {
  Refresh();
  if (OnChanged) OnChanged();
}

void TOPCParameterSettingsFrame::ItemIDButtonClick() {
  Guarded([this] {
    // Must live until the end of this function: in the tree case the picker's items hold addresses
    // inside it.
    const opc::TOPCBrowseResult contents = FModel.Browse();
    if (!contents.Hierarchical) {
      std::vector<std::vector<std::string>> rows;
      // One row per item in the same order, so a row number is also an index into contents.Items;
      // with three items, 0 to 2 are accepted and -1 is not.
      for (const std::string& id : contents.Items) rows.push_back({id});
      int picked = -1;
      if (!SelectStringGridRow(FModel.ContentsTitle(), {FModel.ItemColumn()}, rows, picked) || picked < 0 ||
          picked >= static_cast<int>(rows.size()))
        return;
      FModel.SetItemID(contents.Items[static_cast<std::size_t>(picked)]);
    } else {
      QTreeWidgetItem* chosen = nullptr;
      if (!SelectTreeViewItem(FModel.ContentsTitle(), TreeItems(contents.Tree), chosen, this)) return;
      // The chosen item is ours to free once the picker returns it; the browse item it points to
      // belongs to contents and is not freed here.
      const std::unique_ptr<QTreeWidgetItem> owned(chosen);
      const auto* leaf =
          reinterpret_cast<const opc::TOPCBrowseItem*>(chosen->data(0, kTreeViewItemObjectRole).value<quintptr>());
      FModel.SetItemID(leaf->ItemID);
    }
    Edited();
  });
}

void TOPCParameterSettingsFrame::ItemPropertiesSpeedButtonClick() {
  Guarded([this] { ShowMemo(FModel.PropertiesTitle(), FModel.PropertiesText(), false); });
}

bool EditParameterOPCSettings(TParameter& aParameter, QWidget* aParent) {
  auto model = std::make_unique<TOPCParameterSettingsModel>();
  // Device restrictions go in first, then the parameter's own, and only then are the current
  // values loaded.
  model->ApplyRestrictions(aParameter.OwnerDevice());
  model->ApplyRestrictions(aParameter);
  model->GetSettings(aParameter);
  TParameterSettingsForm form(LoadResString(rsParameterOPCCaption), std::move(model), aParent);
  form.Refresh();
  if (form.exec() != QDialog::Accepted) return false;
  form.Model()->SetSettings(aParameter);
  return true;
}

}  // namespace mrl::configui
