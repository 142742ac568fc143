#pragma once
// Cell formats of a workbook: number format, font, fill, border and alignment,
// kept as one deduplicated table per workbook. A cell carries the index of its
// entry (0 is the default format).
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace orv::xl {

struct Color {
    enum Kind : uint8_t { None, Auto, Indexed, Rgb, Theme };
    Kind kind = None;
    uint32_t value = 0;  // palette index, ARGB or theme number
    double tint = 0;
    friend bool operator==(const Color&, const Color&) = default;
};

struct Font {
    std::string name = "ＭＳ Ｐゴシック";
    double size = 11;
    bool bold = false, italic = false, strike = false;
    bool outline = false, shadow = false;
    std::string underline;  // "", "single", "double", ...
    std::string vertAlign;  // "", "superscript", "subscript"
    Color color;
    int32_t family = 3;
    int32_t charset = 128;
    std::string scheme;  // "", "minor", "major"
    friend bool operator==(const Font&, const Font&) = default;
};

struct Fill {
    std::string pattern = "none";  // patternType as stored: none, solid, gray125, ...
    Color fg, bg;
    std::string gradient;  // a <gradientFill> as read (then pattern and colours are unused)
    friend bool operator==(const Fill&, const Fill&) = default;
};

struct BorderSide {
    std::string style;  // "" (none), thin, hair, medium, thick, dashed, dotted, double, ...
    Color color;
    friend bool operator==(const BorderSide&, const BorderSide&) = default;
};

struct Border {
    BorderSide left, right, top, bottom, diagonal;
    bool diagonalUp = false, diagonalDown = false;
    friend bool operator==(const Border&, const Border&) = default;
};

struct Alignment {
    std::string horizontal;    // "" general, left, center, right, fill, justify, ...
    std::string vertical;      // "" bottom (the default), top, center, justify, distributed
    int32_t textRotation = 0;  // 0..180 or 255 (vertical text)
    bool wrapText = false;
    int32_t indent = 0;
    bool shrinkToFit = false;
    bool addIndent = false;  // object-model flag; has no counterpart in the file
    friend bool operator==(const Alignment&, const Alignment&) = default;
};

struct CellFormat {
    std::string numberFormat = "General";
    uint32_t font = 0;
    uint32_t fill = 0;
    uint32_t border = 0;
    Alignment align;
    bool locked = true, hidden = false;
    uint32_t xfId = 0;  // the named style it is based on (StyleTable::namedBases)
    friend bool operator==(const CellFormat&, const CellFormat&) = default;
};

class StyleTable {
  public:
    StyleTable();

    uint32_t AddFont(const Font& f);
    // Font 0, the one of every cell without a format of its own (a file's
    // first font, read before any other).
    void SetDefaultFont(const Font& f);
    uint32_t AddFill(const Fill& f);
    uint32_t AddBorder(const Border& b);
    uint32_t AddFormat(const CellFormat& f);

    const Font& GetFont(uint32_t i) const { return fonts_.at(i); }
    const Fill& GetFill(uint32_t i) const { return fills_.at(i); }
    const Border& GetBorder(uint32_t i) const { return borders_.at(i); }
    const CellFormat& Format(uint32_t i) const { return formats_.at(i); }

    size_t FontCount() const { return fonts_.size(); }
    size_t FillCount() const { return fills_.size(); }
    size_t BorderCount() const { return borders_.size(); }
    size_t FormatCount() const { return formats_.size(); }

    // The format index of `base` changed by `edit` (deduplicated).
    uint32_t Derive(uint32_t base, const std::function<void(CellFormat&)>& edit);

    // The named cell styles of a file ("Good", a user's own): the formats
    // they stand for, and the <cellStyles> list that names them, as read.
    // Empty: the one default style.
    std::vector<CellFormat> namedBases;
    std::string namedStylesXml;

  private:
    std::vector<Font> fonts_;
    std::vector<Fill> fills_;
    std::vector<Border> borders_;
    std::vector<CellFormat> formats_;
    std::unordered_map<std::string, uint32_t> formatIndex_;
    // Dedup indexes, so that adding stays constant time with any number of entries.
    std::unordered_map<std::string, uint32_t> fontIndex_, fillIndex_, borderIndex_;
};

// The 56-colour palette of the object model (ColorIndex 1..56) as RGB.
uint32_t PaletteRgb(int32_t colorIndex);
// ColorIndex of a stored colour: palette entries map back, automatic gives
// xlColorIndexAutomatic, none gives xlColorIndexNone, RGB the nearest entry.
int32_t ColorIndexOf(const Color& c);
// The stored colour for a ColorIndex (1..56, automatic or none).
Color ColorFromIndex(int32_t colorIndex);

}  // namespace orv::xl
