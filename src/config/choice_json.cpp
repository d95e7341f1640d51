/*
 * Translates between positions in the four choice lists and the JSON values of a profile.
 * ChoiceJson alone decides how an item is written; ChoicePosition searches its results and
 * ChoiceItems joins them, so the three agree.
 */
#include "config/choice_json.h"

#include <algorithm>
#include <cctype>

#include "config/choice_lists.h"

namespace marovel {
namespace {

// The order must match both the sizes in ListSize and the list numbers that callers pass.
enum List { kBaud, kDataBits, kStopBits, kParity };

int ListSize(int list) {
    const int sizes[] = {
        static_cast<int>(kBaudRateList.size()), static_cast<int>(kDataBitsList.size()),
        static_cast<int>(kStopBitsList.size()), static_cast<int>(kParityList.size())};
    // Not range-checked: list must be 0 to 3.
    return sizes[list];
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    // The lambda takes unsigned char because tolower is undefined for the negative values that
    // bytes above 0x7F have where char is signed.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

bool IsListPosition(int list, int position) {
    return position >= 0 && position < ListSize(list);
}

ProfileJson ChoiceJson(int list, int position) {
    if (!IsListPosition(list, position)) {
        return nullptr;
    }
    const auto p = static_cast<size_t>(position);
    switch (list) {
        case kBaud:
            return kBaudRateList[p];
        case kDataBits:
            return std::stoi(std::string(kDataBitsList[p]));
        case kStopBits:
            return std::string(kStopBitsList[p]);
        default:
            return Lower(kParityList[p]);
    }
}

int ChoicePosition(int list, const ProfileJson& value) {
    if (value.is_null()) {
        return -1;
    }
    // Integers only: 9600.0 is not an item of the baud list.
    const bool wantsNumber = list == kBaud || list == kDataBits;
    if (wantsNumber ? !value.is_number_integer() : !value.is_string()) {
        return kNotAChoice;
    }
    // ChoiceJson gives parity in lower case, so "EVEN" from a file becomes "even" here and is
    // found at position 1.
    const ProfileJson wanted =
        list == kParity ? ProfileJson(Lower(value.get<std::string>())) : value;
    for (int p = 0; p < ListSize(list); ++p) {
        // JSON integers compare by value, so 9600 matches whether it is held signed or unsigned,
        // and gives position 3.
        if (ChoiceJson(list, p) == wanted) {
            return p;
        }
    }
    return kNotAChoice;
}

std::string ChoiceItems(int list) {
    std::string items;
    for (int p = 0; p < ListSize(list); ++p) {
        items += (p == 0 ? "" : ", ") + ChoiceJson(list, p).dump();
    }
    return items;
}

}  // namespace marovel
