// The captions the windows give a job's choices, and the batch tool's dry run
// repeats so that a user finds them in the window: UTF-8, indexed by the
// number a settings file stores for the choice.
#pragma once

#include <array>

namespace captions {

// "Кодировка" of a table: its text as it is, 866 text ("ANCII"), 1251 text.
inline constexpr std::array<const char*, 3> kCodePages = {"Нет", "ANCII", "ANSI "};

// "Рабочее состояние" of a conversion.
inline constexpr std::array<const char*, 3> kModes = {"Создание БД", "Перенос строк",
                                                      "Дополнение данными"};

// The kinds of rule in the rule dialog, in the order of its radio buttons.
inline constexpr std::array<const char*, 5> kRuleKinds = {
    "Для всех строк", "Диапозон строк", "Соотвутствующие условию",
    "Пропустить строку если не удовлетворяет условию",
    "Пропустить строку если удовлетворяет условию"};

}  // namespace captions
