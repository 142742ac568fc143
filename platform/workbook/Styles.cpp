/*
 * Keeps deduplicated lists of fonts, fills, borders and cell formats, and converts between colour
 * indexes and file colours. Each item is reduced to a string key. AddUnique and AddFormat look
 * that key up in a hash map and return the existing position, or append the item and record its
 * index, so equal items share one index. The constructor seeds index 0 of every list plus a second
 * fill before any other addition. The colour helpers map ColorIndex 1..56 to the palette and to
 * the file's indexed colours, and match an RGB colour to its nearest palette entry.
 */
#include "Styles.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "XlConstants.h"

namespace orv::xl {

namespace {

// Entry i - 1 holds ColorIndex i as 0xRRGGBB, with red in the high byte, as PaletteRgb and
// ColorIndexOf read it.
const uint32_t kPalette[56] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333,
};

// In the file, indexed colours 8..63 are ColorIndex 1..56; 0..7 repeat the
// first eight; 64 is the automatic (system) colour.
constexpr uint32_t kIndexedOffset = 7;
constexpr uint32_t kIndexedAuto = 64;

// The key combines the number format text, the font, fill and border indexes, and every alignment
// and protection field. The 0x1F byte separates the free-text parts from the rest.
std::string FormatKey(const CellFormat& f) {
    std::string k = f.numberFormat;
    k += '\x1f';
    char buf[160];
    std::snprintf(buf, sizeof buf, "%u|%u|%u|%d|%d|%d|%d|%d|%d|%d|%u", f.font, f.fill, f.border,
                  f.align.textRotation, int(f.align.wrapText), f.align.indent,
                  int(f.align.shrinkToFit), int(f.align.addIndent), int(f.locked), int(f.hidden),
                  f.xfId);
    k += buf;
    k += '\x1f';
    k += f.align.horizontal;
    k += '\x1f';
    k += f.align.vertical;
    return k;
}

// The tint is printed with 17 significant digits so that two different tints never share a key.
void KeyColor(std::string& k, const Color& c) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d:%u:%.17g|", int(c.kind), c.value, c.tint);
    k += buf;
}

// Each string is prefixed by its length, so text containing the separator characters cannot make
// two different items share a key.
void KeyText(std::string& k, const std::string& s) {
    k += std::to_string(s.size());
    k += ':';
    k += s;
}

std::string KeyOf(const Font& f) {
    std::string k;
    KeyText(k, f.name);
    KeyText(k, f.underline);
    KeyText(k, f.vertAlign);
    KeyText(k, f.scheme);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.17g|%d%d%d%d%d|%d|%d|", f.size, int(f.bold), int(f.italic),
                  int(f.strike), int(f.outline), int(f.shadow), f.family, f.charset);
    k += buf;
    KeyColor(k, f.color);
    return k;
}

std::string KeyOf(const Fill& f) {
    std::string k;
    KeyText(k, f.pattern);
    KeyColor(k, f.fg);
    KeyColor(k, f.bg);
    KeyText(k, f.gradient);
    return k;
}

std::string KeyOf(const Border& b) {
    std::string k;
    for (const BorderSide* s : {&b.left, &b.right, &b.top, &b.bottom, &b.diagonal}) {
        KeyText(k, s->style);
        KeyColor(k, s->color);
    }
    k += char('0' + int(b.diagonalUp));
    k += char('0' + int(b.diagonalDown));
    return k;
}

// The vector and its index map change only together here, so every key maps to the position of an
// equal item.
template <class T>
uint32_t AddUnique(std::vector<T>& v, std::unordered_map<std::string, uint32_t>& index,
                   const T& item) {
    std::string key = KeyOf(item);
    auto it = index.find(key);
    if (it != index.end()) return it->second;
    v.push_back(item);
    index.emplace(std::move(key), uint32_t(v.size() - 1));
    return uint32_t(v.size() - 1);
}

}  // namespace

// Index 0 of each list is the default, and fill 1 is gray125. The default format is stored
// directly with its key, just as AddFormat would store it in an empty table.
StyleTable::StyleTable() {
    AddFont(Font{});
    // The file format reserves the first two fills.
    AddFill(Fill{});
    Fill gray;
    gray.pattern = "gray125";
    AddFill(gray);
    AddBorder(Border{});
    formats_.push_back(CellFormat{});
    formatIndex_.emplace(FormatKey(formats_[0]), 0);
}

// Font 0 is replaced in place and its key swapped, so later AddFont calls with the new default
// find index 0.
void StyleTable::SetDefaultFont(const Font& f) {
    fontIndex_.erase(KeyOf(fonts_[0]));
    fonts_[0] = f;
    fontIndex_.emplace(KeyOf(f), 0);
}

uint32_t StyleTable::AddFont(const Font& f) {
    return AddUnique(fonts_, fontIndex_, f);
}
uint32_t StyleTable::AddFill(const Fill& f) {
    return AddUnique(fills_, fillIndex_, f);
}
uint32_t StyleTable::AddBorder(const Border& b) {
    return AddUnique(borders_, borderIndex_, b);
}

uint32_t StyleTable::AddFormat(const CellFormat& f) {
    std::string key = FormatKey(f);
    auto it = formatIndex_.find(key);
    if (it != formatIndex_.end()) return it->second;
    formats_.push_back(f);
    uint32_t idx = uint32_t(formats_.size() - 1);
    formatIndex_.emplace(std::move(key), idx);
    return idx;
}

// Copies the base format, applies edit and adds the result; an invalid base makes at() throw
// std::out_of_range. An edit that changes nothing returns the index already holding that key.
uint32_t StyleTable::Derive(uint32_t base, const std::function<void(CellFormat&)>& edit) {
    CellFormat f = formats_.at(base);
    edit(f);
    return AddFormat(f);
}

// Indexes outside 1..56 give 0.
uint32_t PaletteRgb(int32_t colorIndex) {
    if (colorIndex < 1 || colorIndex > 56) return 0;
    return kPalette[colorIndex - 1];
}

// Any other index, including xlColorIndexNone, returns the Color as default-constructed.
Color ColorFromIndex(int32_t colorIndex) {
    Color c;
    if (colorIndex == xlColorIndexAutomatic) {
        c.kind = Color::Indexed;
        c.value = kIndexedAuto;
    } else if (colorIndex >= 1 && colorIndex <= 56) {
        c.kind = Color::Indexed;
        c.value = uint32_t(colorIndex) + kIndexedOffset;
    }
    return c;
}

// Indexed 8..63 map back to 1..56 and 0..7 to 1..8, so file indexes 10 and 2 both give 3. Theme
// colours and indexes from 64 up report automatic.
int32_t ColorIndexOf(const Color& c) {
    switch (c.kind) {
        case Color::None:
            return xlColorIndexNone;
        case Color::Auto:
            return xlColorIndexAutomatic;
        case Color::Indexed:
            if (c.value >= 8 && c.value < 64) return int32_t(c.value - kIndexedOffset);
            if (c.value < 8) return int32_t(c.value) + 1;
            return xlColorIndexAutomatic;
        case Color::Theme:
            return xlColorIndexAutomatic;
        // Picks the palette entry with the smallest squared channel distance. The strict < keeps
        // the lower ColorIndex when two entries are equally near.
        case Color::Rgb: {
            uint32_t rgb = c.value & 0xFFFFFF;
            int best = 1;
            long bestDist = LONG_MAX;
            for (int i = 0; i < 56; ++i) {
                long dr = long((kPalette[i] >> 16) & 0xFF) - long((rgb >> 16) & 0xFF);
                long dg = long((kPalette[i] >> 8) & 0xFF) - long((rgb >> 8) & 0xFF);
                long db = long(kPalette[i] & 0xFF) - long(rgb & 0xFF);
                long d = dr * dr + dg * dg + db * db;
                if (d < bestDist) {
                    bestDist = d;
                    best = i + 1;
                }
            }
            return best;
        }
    }
    return xlColorIndexNone;
}

}  // namespace orv::xl
