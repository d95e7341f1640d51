// Dialog units to pixels, the way the Windows dialog manager converts them.
//
// The base units come from the dialog font: the base width is the average
// width of the 52 letters "A".."Z" and "a".."z", rounded; the base height is
// the font's height. A horizontal dialog unit is a quarter of the base width,
// a vertical one an eighth of the base height; conversions round to the
// nearest pixel as the system's MulDiv does.
#pragma once

namespace marovel {

struct DialogBaseUnits {
    int width;
    int height;
};

// Average of the 52 letter advances (total / 52), rounded to nearest.
constexpr int AverageLetterWidth(int totalAdvanceOf52Letters) {
    return (totalAdvanceOf52Letters + 26) / 52;
}

constexpr int DialogUnitsToPixelsX(int du, DialogBaseUnits base) {
    const int n = du * base.width;
    return n >= 0 ? (n + 2) / 4 : -((-n + 2) / 4);
}

constexpr int DialogUnitsToPixelsY(int du, DialogBaseUnits base) {
    const int n = du * base.height;
    return n >= 0 ? (n + 4) / 8 : -((-n + 4) / 8);
}

}  // namespace marovel
