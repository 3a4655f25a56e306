/*
 * Builds a modal window with two pictures, a read-only text and an OK button. The text joins the
 * program's version line, made by AboutFirstLine and BuildArchitecture, with the Qt version.
 */
#include "shell/AboutForm.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/Version.h"
#include "widgets/ImagesDataModule.h"
#include "widgets/ShellTexts.h"

namespace mrl {

std::string AboutFirstLine(int aMajor, int aMinor, int aMicro, const std::string& aLiteral,
                           const std::string& aArchitecture) {
  return "Talvo Mirelon " + std::to_string(aMajor) + "." + std::to_string(aMinor) + "." + std::to_string(aMicro) +
         aLiteral + " (" + aArchitecture + ")";
}

// The macros describe the target of the build, not the machine: an x86 build reports "x86" on a
// 64-bit system too.
std::string BuildArchitecture() {
#if defined(__x86_64__)
  return "x64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "x86";
#else
  return "unknown";
#endif
}

// The active window becomes the parent; with none active the pointer is null and the dialog stands
// alone.
TAboutForm::TAboutForm() : QDialog(QApplication::activeWindow()) {
  setObjectName("AboutForm");
  setWindowTitle("О программе");
  resize(640, 320);
  setMinimumSize(640, 320);
  auto* outer = new QVBoxLayout(this);
  auto* mainLayout = new QHBoxLayout;
  auto* images = new QVBoxLayout;
  auto* product = new QLabel(this);
  product->setObjectName("ProductImage");
  // The ":/" paths are Qt resources built into the program, so no image file is needed on disk.
  product->setPixmap(QPixmap(":/images/product.png"));
  auto* logo = new QLabel(this);
  logo->setObjectName("LogoImage");
  logo->setPixmap(QPixmap(":/images/logo.png"));
  images->addWidget(product);
  images->addStretch(1);
  images->addWidget(logo);
  mainLayout->addLayout(images);
  Memo = new QPlainTextEdit(this);
  Memo->setObjectName("Memo");
  Memo->setReadOnly(true);
  Memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  mainLayout->addWidget(Memo, 1);
  outer->addLayout(mainLayout, 1);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  OKButton = new QPushButton("OK", this);
  OKButton->setObjectName("OKButton");
  OKButton->setDefault(true);
  row->addWidget(OKButton);
  outer->addLayout(row);
  // Escape closes like OK (the dialog's reject).
  QObject::connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  // Comes after the widgets have been created and named, and before the version text is filled in.
  TranslateForm(this, "TAboutForm");
  // qVersion() gives the Qt library loaded at run time, which can differ from the one built
  // against.
  Memo->setPlainText(QString::fromStdString(
      AboutFirstLine(ProgramMajorVersion(), ProgramMinorVersion(), ProgramMicroVersion(), ProgramLiteralVersion(),
                     BuildArchitecture()) +
      "\n---\n" + "Qt " + qVersion()));
}

void ShowAbout() {
  // exec() blocks until the dialog closes, so the form can live on the stack, and its child
  // widgets go with it.
  TAboutForm form;
  form.exec();
}

}  // namespace mrl
