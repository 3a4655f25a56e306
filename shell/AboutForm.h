#pragma once
// The About window: which version of the desktop program runs.
#include <QDialog>

#include <string>

class QPlainTextEdit;
class QPushButton;

namespace mrl {

// "Talvo Mirelon 3.2.1 (x64)", the literal suffix right after the micro number.
std::string AboutFirstLine(int aMajor, int aMinor, int aMicro, const std::string& aLiteral, const std::string& aArchitecture);
// The build's processor architecture as the About box names it ("x64").
std::string BuildArchitecture();

class TAboutForm : public QDialog {
 public:
  TAboutForm();
  QPlainTextEdit* Memo = nullptr;
  QPushButton* OKButton = nullptr;
};

void ShowAbout();

}  // namespace mrl
