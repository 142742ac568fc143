/*
 * Test helpers that build packages as lists of member name and content, write them as zip files in
 * a scratch folder, and read members back. TempDir owns a unique folder and removes it with its
 * contents when destroyed. MinimalPackage and SheetXml build the member list of a one-sheet
 * package, which callers edit by name or by position before WriteZip turns it into a file.
 * ZipMember and ZipNames open a written file read-only again.
 */
#pragma once
// Small helpers for the file tests: a scratch folder and zip packages built
// or taken apart by hand.
#include <stdlib.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orv::xl::testutil {

class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so path_ is taken
        // from the edited buffer afterwards.
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvwb-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        path_ = tmpl;
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Plain string join with "/", so tests can pass the result straight to functions taking a
    // std::string path.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

using Files = std::vector<std::pair<std::string, std::string>>;

// Writes a zip with the given members (deflated unless stored is set).
inline void WriteZip(const std::string& path, const Files& files, bool stored = false) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open");
    for (const auto& [name, data] : files) {
        // libzip's buffer source does not copy, and with freep 0 it does not free. data must stay
        // alive until zip_close reads it, which holds because files is borrowed for the whole
        // call.
        zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
        zip_int64_t i = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
        // The level 9 applies only to deflated members.
        zip_set_file_compression(z, zip_uint64_t(i), stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9);
    }
    // Members are compressed and written only during zip_close, so a bad source first shows up
    // here.
    if (zip_close(z) != 0) throw std::runtime_error("zip_close");
}

inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // Reads the whole file; a file that cannot be opened yields "".
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

// One member of a zip, or "" when missing.
inline std::string ZipMember(const std::string& path, const std::string& name) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!z) return {};
    std::string out;
    // A missing member, an unreadable archive and an empty member all give "", so callers cannot
    // tell them apart.
    if (zip_file_t* f = zip_fopen(z, name.c_str(), 0)) {
        char buf[65536];
        zip_int64_t n;
        while ((n = zip_fread(f, buf, sizeof buf)) > 0)
            out.append(buf, size_t(n));
        zip_fclose(f);
    }
    // zip_discard closes the archive without writing anything back.
    zip_discard(z);
    return out;
}

inline std::vector<std::string> ZipNames(const std::string& path) {
    int err = 0;
    std::vector<std::string> names;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!z) return names;
    // Names come in the archive's entry order.
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
        names.push_back(zip_get_name(z, zip_uint64_t(i), 0));
    zip_discard(z);
    return names;
}

// The parts of a minimal package with one sheet; callers replace members.
inline Files MinimalPackage(const std::string& sheetXml, const std::string& sstXml = {},
                            const std::string& stylesXml = {}) {
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // Member order is fixed: content types, package relationships, workbook, workbook
    // relationships, sheet, then the optional shared strings and styles. Tests replace the
    // workbook by its index 2.
    Files f;
    f.emplace_back(
        "[Content_Types].xml",
        "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/"
        "2006/content-types\"/>");
    f.emplace_back("_rels/.rels",
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                   "relationships\"><Relationship Id=\"rId1\" Type=\"" +
                       rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    f.emplace_back("xl/workbook.xml", "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel +
                                          "\"><sheets><sheet name=\"S\" sheetId=\"1\" "
                                          "r:id=\"rId1\"/></sheets></workbook>");
    std::string rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
        "relationships\"><Relationship Id=\"rId1\" Type=\"" +
        rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>";
    // The rId2 and rId3 relationships exist only when the matching part is given, so no
    // relationship points at a missing member.
    if (!sstXml.empty())
        rels += "<Relationship Id=\"rId2\" Type=\"" + rel +
                "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    if (!stylesXml.empty())
        rels += "<Relationship Id=\"rId3\" Type=\"" + rel + "/styles\" Target=\"styles.xml\"/>";
    rels += "</Relationships>";
    f.emplace_back("xl/_rels/workbook.xml.rels", rels);
    f.emplace_back("xl/worksheets/sheet1.xml", sheetXml);
    if (!sstXml.empty()) f.emplace_back("xl/sharedStrings.xml", sstXml);
    if (!stylesXml.empty()) f.emplace_back("xl/styles.xml", stylesXml);
    return f;
}

inline std::string SheetXml(const std::string& sheetData, const std::string& before = {}) {
    // before lands between the worksheet root and sheetData, where dimension and cols records go.
    return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
           before + "<sheetData>" + sheetData + "</sheetData></worksheet>";
}

}  // namespace orv::xl::testutil
