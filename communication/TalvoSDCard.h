#pragma once
// The decisions of the SD-card command: which removable drive holds the
// device's card, whether the user owns the data, which statistic file to
// read. The questions go through a small prompt interface, so the rules run
// without a window.
#include <optional>
#include <string>
#include <vector>

#include "core/LanguageManager.h"

namespace mrl {

class ISDCardPrompts {
 public:
  virtual ~ISDCardPrompts() = default;
  // Yes and No, No being the default; true for Yes.
  virtual bool Confirm(const std::string& aQuestion) = 0;
  // A row of the table, none preselected; -1 for Cancel.
  virtual int SelectRow(const std::string& aTitle, const std::vector<std::string>& aColumns,
                        const std::vector<std::vector<std::string>>& aRows) = 0;
};

// The path to read for a device of aTechNumber (a statistic file, or the
// root of a raw card); nothing when the user cancelled. Refusals throw
// std::runtime_error with the user's text.
std::optional<std::string> ChooseSDCardStatisticPath(const std::string& aTechNumber, ISDCardPrompts& aPrompts);

// The prompts the devices' own SD-card command asks through; null (the
// default): the commands' user interface. Set on the main thread.
void SetSDCardPrompts(ISDCardPrompts* aPrompts);

// "99999999" stands for any instrument: no ownership question for it.
inline constexpr const char* kAnyTechNumber = "99999999";

MRL_RESOURCESTRING(rsNoRemovableDrives, "В системе не обнаружено ни одного извлекаемого диска!");
MRL_RESOURCESTRING(rsDriveReadFailed, "Не удалось прочитать данные с диска (%d)!");
MRL_RESOURCESTRING(rsDriveOwnerUnknown, "Невозможно определить принадлежность данных на выбранном диске!");
MRL_RESOURCESTRING(rsSinceLastConnectionQuestion,
                   "Загрузить статистику с момента последнего подключения SD-карты?\r\nНажмите \"Нет\" для выбра "
                   "файла с данными за иной временной период.");
MRL_RESOURCESTRING(rsSelectStatisticFile, "Выберите файл со статистикой");
MRL_RESOURCESTRING(rsNoStatisticFiles, "На выбранном диске не обнаружено ни одного файла со статистикой!");
MRL_RESOURCESTRING(rsSDCardDeviceNotInTree,
                   "Статистика на SD-карте принадлежит прибору с технологическим номером %s, но такой прибор "
                   "отсутствует в данном окне списка приборов!");
MRL_RESOURCESTRING(rsSDCardDeviceWithoutFeature,
                   "Статистика на SD-карте принадлежит прибору с технологическим номером %s, но такой прибор не "
                   "имеет функции записи статистики на SD-карту!");
MRL_RESOURCESTRING(rsSelectDrive, "Выберите диск с данными прибора");
MRL_RESOURCESTRING(rsDriveColumn, "Диск");
MRL_RESOURCESTRING(rsLabelColumn, "Метка");
MRL_RESOURCESTRING(rsDataFileColumn, "Файл данных");
MRL_RESOURCESTRING(rsSDCard, "SD-карта");
MRL_RESOURCESTRING(rsSpecifySDCardPath, "Укажите путь к SD-карте");

}  // namespace mrl
