#pragma once
// The devices-on-air window over its model.
#include <QDialog>

#include <functional>

#include "configui/instrument/DevicesOnAir.h"

class QTableWidget;

namespace mrl::configui {

class TDataSourceClientsForm : public QDialog {
 public:
  explicit TDataSourceClientsForm(TDevice& aSource, QWidget* aParent = nullptr);
  TDataSourceClientsModel& Model() { return FModel; }
  // Reads the list on a worker behind the progress window, then refills.
  void Refresh();
  void AddSelected();
  void Fill();

  // The common settings dialog of a new device; the device form by default.
  std::function<bool(TDevice&)> EditCommonSettings;

 private:
  TDataSourceClientsModel FModel;
  QTableWidget* FGrid;
};

// The window over a data source, read once it shows; returns when closed.
void ShowDataSourceClients(TDevice& aSource, QWidget* aParent = nullptr);

}  // namespace mrl::configui
