// Any bytes given to the workbook reader: it may refuse them, never crash,
// hang or run out of memory.
//
// Input starting with "PK" is taken as the package itself. Anything else is
// split at NUL bytes into the sheet, shared strings, styles and workbook
// parts of a package built here (stored, not compressed), so the mutations
// reach the XML instead of dying in the zip checksums.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Workbook.h"

namespace {

void Put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}

void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// A zip of stored members.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string out, central;
    for (const auto& [name, data] : files) {
        uint32_t crc =
            uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
        uint32_t offset = uint32_t(out.size());
        Put32(out, 0x04034b50);
        Put16(out, 20);
        Put16(out, 0);
        Put16(out, 0);
        Put16(out, 0);
        Put16(out, 0x21);
        Put32(out, crc);
        Put32(out, uint32_t(data.size()));
        Put32(out, uint32_t(data.size()));
        Put16(out, uint32_t(name.size()));
        Put16(out, 0);
        out += name;
        out += data;
        Put32(central, 0x02014b50);
        Put16(central, 20);
        Put16(central, 20);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0x21);
        Put32(central, crc);
        Put32(central, uint32_t(data.size()));
        Put32(central, uint32_t(data.size()));
        Put16(central, uint32_t(name.size()));
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, 0);
        Put32(central, offset);
        central += name;
    }
    uint32_t cdOffset = uint32_t(out.size());
    out += central;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, uint32_t(files.size()));
    Put16(out, uint32_t(files.size()));
    Put32(out, uint32_t(central.size()));
    Put32(out, cdOffset);
    Put16(out, 0);
    return out;
}

std::string Package(const std::string& input) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (parts.size() < 4) {
        size_t nul = input.find('\0', start);
        parts.push_back(
            input.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
        if (nul == std::string::npos) break;
        start = nul + 1;
    }
    parts.resize(4);
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    if (parts[3].empty())
        parts[3] = "<workbook xmlns:r=\"" + rel +
                   "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    std::string rels =
        "<Relationships><Relationship Id=\"rId1\" Type=\"" + rel +
        "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + rel +
        "/sharedStrings\" Target=\"sharedStrings.xml\"/><Relationship Id=\"rId3\" Type=\"" + rel +
        "/styles\" Target=\"styles.xml\"/></Relationships>";
    return StoredZip({{"xl/workbook.xml", parts[3]},
                      {"xl/_rels/workbook.xml.rels", rels},
                      {"xl/worksheets/sheet1.xml", parts[0]},
                      {"xl/sharedStrings.xml", parts[1]},
                      {"xl/styles.xml", parts[2]}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string bytes = size >= 2 && data[0] == 'P' && data[1] == 'K' ? input : Package(input);
    // The programs' own limits: whatever the fuzzer finds here, a workbook
    // opened by OrvChart, OrvScribe or ORV3T finds too.
    const orv::xl::ReadLimits lim;
    auto wb = orv::xl::Workbook::Create(nullptr, "fuzz");
    try {
        orv::xl::ReadXlsxMemory(*wb, bytes.data(), bytes.size(), lim);
    } catch (const orv::OrvError&) {
        return 0;
    }
    // What was read must show: every value through its number format.
    int shown = 0;
    for (const auto& sheet : wb->AllSheets()) {
        auto ws = std::dynamic_pointer_cast<orv::xl::Worksheet>(sheet);
        if (!ws) continue;
        for (const auto& row : ws->Store().Rows()) {
            for (const auto& cell : row.cells) {
                if (++shown > 2000) return 0;
                (void)ws->GetText(row.r, cell.col + 1);
                (void)ws->GetValue(row.r, cell.col + 1);
            }
        }
        (void)ws->Range("A1").CurrentRegion().Address();
    }
    return 0;
}
