/*
 * Maps image indices to embedded pictures, for the module that the forms share and for the free
 * ImageListIcon, which works without a module because both go through IconFile.
 */
#include "widgets/ImagesDataModule.h"

#include <QString>

namespace mrl {

namespace {

TImagesDataModule* g_instance = nullptr;

QString IconFile(int aIndex) {
  switch (aIndex) {
    case TImagesDataModule::kDevicesTreeIcon: return ":/images/devicestree.png";
    case TImagesDataModule::kChartIcon: return ":/images/chart.png";
    case TImagesDataModule::kGridIcon: return ":/images/grid.png";
    case TImagesDataModule::kJournalIcon: return ":/images/journal.png";
    case TImagesDataModule::kMonitoringIcon: return ":/images/monitoring.png";
    case TImagesDataModule::kSummaryIcon: return ":/images/summary.png";
    // Any other index, negative ones included, gets the program picture.
    default: return ":/images/program.png";
  }
}

}  // namespace

TImagesDataModule::TImagesDataModule()
    : cross_(QStringLiteral(":/images/cross.png")), program_(QStringLiteral(":/images/program.png")) {
  g_instance = this;
}

TImagesDataModule::~TImagesDataModule() {
  // With two modules alive the one built last holds the pointer, so destroying the older must
  // leave it alone.
  if (g_instance == this) g_instance = nullptr;
}

TImagesDataModule* TImagesDataModule::Instance() { return g_instance; }

QIcon TImagesDataModule::Icon(int aIndex) const { return QIcon(IconFile(aIndex)); }

QIcon ImageListIcon(int aIndex) { return QIcon(IconFile(aIndex)); }

}  // namespace mrl
