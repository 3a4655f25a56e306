#pragma once
// Widget trees in the current language: TranslateUI replaces the texts of a
// form or frame with the registered twins under prefix + object name +
// "Caption" / "Text" / "Hint" / "Header"; HandOverToolkitTranslations gives Qt
// the standard dialogs' captions and the message-box button texts.
// Qt types are only declared here, so this header stays cheap to include.
#include <string>
#include <vector>

class QObject;

namespace mrl {

// Main thread. Walks aObject and its children in order:
// - a window: "Caption" sets its title;
// - a menu action (or a submenu): "Text" sets its text (title);
// - a widget: "Hint" sets its tool tip;
// - a label, button or group box whose AutoTranslate is set: "Text";
// - a grid (table or tree widget) with column names: name + "Header" sets
//   that column's header.
// A key without a twin leaves the property as it is.
void TranslateUI(QObject* aObject, const std::string& aPrefix);

// A text control with AutoTranslate cleared keeps its text (its hint is still
// translated). Controls translate by default.
void SetAutoTranslate(QObject* aObject, bool aValue);
// Gives the columns of a table or tree widget their names, the way the
// translation keys them.
void SetColumnNames(QObject* aGrid, const std::vector<std::string>& aNames);

// Gives each named item of a menu bar or menu (and of their submenus) a
// mnemonic: its first letter no sibling has taken yet, marked with "&" in its
// text. Items that carry a mark (or an "&" of their own) keep their text. Call
// after the texts are set; again for a menu whose items change.
void AssignMnemonics(QObject* aMenuBarOrMenu);

// Installs (once) and refreshes the translator that hands Qt the current
// language's table: the registered UI twins and the standard dialog captions
// by their platform text, and the standard buttons ("&Yes" ...) in the current
// language. Call after each language switch; open widgets get a
// LanguageChange event. Needs a QCoreApplication.
void HandOverToolkitTranslations();
// Removes the translator (before the application object goes).
void WithdrawToolkitTranslations();

}  // namespace mrl
