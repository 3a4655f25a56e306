#pragma once
// The image lists shared by every form: the window icons by their index in
// the program's image list, and the program's pictures. Our own pictures,
// embedded as resources.
#include <QIcon>
#include <QPixmap>

#include "core/WindowIcons.h"

namespace mrl {

class TImagesDataModule {
 public:
  // Indices of the window kinds' icons in the image list.
  static constexpr int kDevicesTreeIcon = kDevicesTreeWindowIcon;
  static constexpr int kChartIcon = kChartWindowIcon;
  static constexpr int kGridIcon = kGridWindowIcon;
  static constexpr int kJournalIcon = kJournalWindowIcon;
  static constexpr int kMonitoringIcon = kMonitoringWindowIcon;
  static constexpr int kSummaryIcon = kSummaryWindowIcon;

  TImagesDataModule();
  ~TImagesDataModule();
  // The module that exists (made before the main form); null before.
  static TImagesDataModule* Instance();

  // The image of that index (a plain program icon for the others).
  QIcon Icon(int aIndex) const;
  QIcon CrossIcon() const { return cross_; }
  QIcon ProgramIcon() const { return program_; }
  QPixmap ProductPicture() const { return QPixmap(":/images/product.png"); }
  QPixmap LogoPicture() const { return QPixmap(":/images/logo.png"); }

 private:
  QIcon cross_, program_;
};

// The icon of an image index whether or not the module exists yet.
QIcon ImageListIcon(int aIndex);

}  // namespace mrl
