/*
 * Puts the current language's texts into Qt object trees and into Qt's own dialogs. For a tree,
 * Walk visits the object and its descendants, and TranslateOne looks up each text by prefix,
 * object name and suffix; a miss leaves the old text. SetAutoTranslate and SetColumnNames steer
 * that walk through dynamic properties, so they have to run before TranslateUI to count. Toolkit
 * texts go another way: HandOverToolkitTranslations installs translators owned by function-level
 * statics, and WithdrawToolkitTranslations removes and frees them.
 */
#include "widgets/TranslateUI.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QStringList>
#include <QTableWidget>
#include <QTranslator>
#include <QTreeWidget>
#include <QVariant>
#include <QWidget>

#include <map>
#include <memory>
#include <set>

#include "core/LanguageManager.h"

namespace mrl {

namespace {

constexpr const char* kAutoTranslate = "AutoTranslate";
constexpr const char* kColumnNames = "ColumnNames";

// aOut is written only on success, so a caller may reuse one string for several lookups.
bool Find(const std::string& aKey, QString& aOut) {
  std::string text;
  if (!TLanguageManager::GetInstance().FindUIString(aKey, text)) return false;
  aOut = QString::fromStdString(text);
  return true;
}

// An object on which the property was never set yields an invalid variant and counts as
// translatable.
bool AutoTranslate(const QObject* aObject) {
  const QVariant v = aObject->property(kAutoTranslate);
  return !v.isValid() || v.toBool();
}

void TranslateOne(QObject* o, const std::string& aPrefix) {
  // Nothing is put between the parts: prefix "Form." and object "OKButton" give
  // "Form.OKButtonText". An unnamed object is looked up under the prefix and suffix alone.
  const std::string base = aPrefix + o->objectName().toStdString();
  QString text;
  auto* widget = qobject_cast<QWidget*>(o);
  if (widget != nullptr && widget->isWindow() && Find(base + "Caption", text)) widget->setWindowTitle(text);
  if (auto* action = qobject_cast<QAction*>(o)) {
    if (Find(base + "Text", text)) action->setText(text);
  }
  if (auto* menu = qobject_cast<QMenu*>(o)) {
    if (Find(base + "Text", text)) menu->setTitle(text);
  }
  if (widget != nullptr && Find(base + "Hint", text)) widget->setToolTip(text);
  // The AutoTranslate mark guards only this text; the window title, the hint and the column
  // headers are set regardless of it.
  if (widget != nullptr && AutoTranslate(o) && Find(base + "Text", text)) {
    if (auto* label = qobject_cast<QLabel*>(o))
      label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(o))
      button->setText(text);
    else if (auto* box = qobject_cast<QGroupBox*>(o))
      box->setTitle(text);
  }
  const QStringList columns = o->property(kColumnNames).toStringList();
  for (int i = 0; i < columns.size(); ++i) {
    // The key is built from aPrefix and not from base, so grids under one prefix that share a
    // column name share its header text. An empty name skips its column but still holds the
    // position, which keeps i equal to the column index.
    if (columns[i].isEmpty() || !Find(aPrefix + columns[i].toStdString() + "Header", text)) continue;
    if (auto* table = qobject_cast<QTableWidget*>(o)) {
      // A table has no header item for a column until one is set; the table takes ownership of the
      // new one.
      if (table->horizontalHeaderItem(i) == nullptr) table->setHorizontalHeaderItem(i, new QTableWidgetItem);
      table->horizontalHeaderItem(i)->setText(text);
    } else if (auto* tree = qobject_cast<QTreeWidget*>(o)) {
      tree->headerItem()->setText(i, text);
    }
  }
}

// The prefix is handed down unchanged, so a key never shows how deep an object sits, and equal
// object names in one tree get the same texts.
void Walk(QObject* o, const std::string& aPrefix) {
  TranslateOne(o, aPrefix);
  // A copy: translating never adds children, but a child list must not
  // change under the walk.
  const QObjectList children = o->children();
  for (QObject* child : children) Walk(child, aPrefix);
}

// Qt asks its translators for the texts of its standard dialogs and buttons
// (context "QPlatformTheme" for "&Yes", "&No", ...); this one answers from the
// language manager.
class TToolkitTranslator : public QTranslator {
 public:
  // The table is a snapshot that only this method fills, so it has to run again after a language
  // switch. ButtonCaption, in contrast, is asked afresh in each lookup.
  void Reload() {
    table_.clear();
    for (auto& [source, caption] : TLanguageManager::GetInstance().ToolkitTranslations())
      table_[QString::fromStdString(source)] = QString::fromStdString(caption);
  }
  // No translation file is loaded into this object, so the base class would report it as empty,
  // and Qt does not announce a language change for an empty translator.
  bool isEmpty() const override { return false; }
  QString translate(const char* aContext, const char* aSourceText, const char* aDisambiguation,
                    int aCount) const override {
    Q_UNUSED(aContext);
    Q_UNUSED(aDisambiguation);
    Q_UNUSED(aCount);
    // A null string means "not known here" and makes Qt go on to the next installed translator.
    if (aSourceText == nullptr) return {};
    const QString source = QString::fromUtf8(aSourceText);
    const auto it = table_.find(source);
    if (it != table_.end()) return it->second;
    // A standard button: its text without the accelerator mark, renamed,
    // and the mark put back in front.
    QString plain = source;
    // "&Yes" is looked up as "Yes" and its caption comes back with "&" in front. A mark further
    // inside the text is dropped and not put back.
    const bool marked = plain.startsWith('&');
    plain.remove('&');
    const std::string caption = TLanguageManager::GetInstance().ButtonCaption(plain.toStdString());
    // An unchanged caption counts as no translation, which leaves the text to Qt's own translator
    // or, failing that, to the source text.
    if (caption == plain.toStdString()) return {};
    return (marked ? QStringLiteral("&") : QString()) + QString::fromStdString(caption);
  }

 private:
  std::map<QString, QString> table_;
};

std::unique_ptr<TToolkitTranslator>& Translator() {
  static std::unique_ptr<TToolkitTranslator> translator;
  return translator;
}

// Qt's own translation of its dialogs ("Look in:", "File name:"), for what
// the language manager does not name; none in English.
std::unique_ptr<QTranslator>& QtTranslator() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

}  // namespace

void TranslateUI(QObject* aObject, const std::string& aPrefix) {
  if (aObject != nullptr) Walk(aObject, aPrefix);
}

void AssignMnemonics(QObject* aMenuBarOrMenu) {
  auto* widget = qobject_cast<QWidget*>(aMenuBarOrMenu);
  if (widget == nullptr) return;
  const QList<QAction*> actions = widget->actions();
  // Marks already present are gathered from all the siblings first, so an early item cannot take a
  // letter that a later one carries. The set belongs to one level; each submenu starts with its
  // own.
  std::set<QChar> used;
  for (const QAction* a : actions) {
    const QString text = a->text();
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
      if (text[i] != QLatin1Char('&')) continue;
      if (text[i + 1] != QLatin1Char('&')) used.insert(text[i + 1].toLower());
      // Steps over the character after "&", so that in "A&&B" the second "&" is not read as the
      // start of a mark on B.
      ++i;
    }
  }
  for (QAction* a : actions) {
    if (a->isSeparator()) continue;
    const QString text = a->text();
    // Unnamed items show the user's own texts (window captions): left as
    // they are.
    const bool named = !a->objectName().isEmpty() || (a->menu() != nullptr && !a->menu()->objectName().isEmpty());
    if (named && !text.contains(QLatin1Char('&'))) {
      // With "File" and "Filter" unmarked, the first becomes "&File" and the second, as f is now
      // taken, "F&ilter". If no letter or digit is free, the text stays unmarked.
      for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i].toLower();
        if (!c.isLetterOrNumber() || used.count(c) != 0) continue;
        used.insert(c);
        a->setText(text.left(i) + QLatin1Char('&') + text.mid(i));
        break;
      }
    }
    // Submenus are entered even when the item that opens them was left as it is.
    if (QMenu* sub = a->menu()) AssignMnemonics(sub);
  }
}

void SetAutoTranslate(QObject* aObject, bool aValue) {
  if (aObject != nullptr) aObject->setProperty(kAutoTranslate, aValue);
}

void SetColumnNames(QObject* aGrid, const std::vector<std::string>& aNames) {
  if (aGrid == nullptr) return;
  QStringList names;
  // The position in aNames is the column index; an empty string leaves that column's header alone.
  for (const std::string& n : aNames) names << QString::fromStdString(n);
  aGrid->setProperty(kColumnNames, names);
}

void HandOverToolkitTranslations() {
  auto& translator = Translator();
  // Removed before it is installed again below; otherwise Qt would list it twice.
  if (translator) QCoreApplication::removeTranslator(translator.get());
  else translator = std::make_unique<TToolkitTranslator>();
  translator->Reload();
  auto& qt = QtTranslator();
  if (qt) QCoreApplication::removeTranslator(qt.get());
  qt.reset();
  // The previous Qt translator is already gone here, so another language, or a file that fails to
  // load, leaves the holder empty.
  if (TLanguageManager::GetInstance().Language() == TLanguage::Russian) {
    auto loaded = std::make_unique<QTranslator>();
    if (loaded->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
      qt = std::move(loaded);
      QCoreApplication::installTranslator(qt.get());
    }
  }
  // The translator installed last is asked first: ours wins over Qt's.
  // Installing posts LanguageChange to the open widgets.
  QCoreApplication::installTranslator(translator.get());
}

void WithdrawToolkitTranslations() {
  // Both holders may be empty, so a second call does nothing, and a later hand-over builds new
  // translators.
  if (auto& qt = QtTranslator()) {
    QCoreApplication::removeTranslator(qt.get());
    qt.reset();
  }
  auto& translator = Translator();
  if (!translator) return;
  QCoreApplication::removeTranslator(translator.get());
  translator.reset();
}

}  // namespace mrl
