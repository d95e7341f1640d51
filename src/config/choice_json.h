// The choice lists' items as a profile file writes them: baud a number from
// the baud list, data bits the number 8 or 9, stop bits a string ("0.5"),
// parity a lower-case string. Files name items by value, never by position,
// so that a file means the same to a reader who has never seen the lists'
// order. Used by the profile reader, writer and diff.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace marovel {

// Keeps keys in the order they were written, so that a file's first fault
// is the one reported.
using ProfileJson = nlohmann::ordered_json;

// The item at a position of list k (0 baud, 1 data bits, 2 stop bits,
// 3 parity); null for a position outside the list.
ProfileJson ChoiceJson(int list, int position);

// The position of a file's value in list k: -1 for null, -2 when the value
// is none of the list's items. Parity is compared without regard to case.
int ChoicePosition(int list, const ProfileJson& value);
inline constexpr int kNotAChoice = -2;

// The list's items as a file writes them: `1200, 2400, ...`, `"none", "even", "odd"`.
std::string ChoiceItems(int list);

// Whether the position is one of list k's items.
bool IsListPosition(int list, int position);

}  // namespace marovel
