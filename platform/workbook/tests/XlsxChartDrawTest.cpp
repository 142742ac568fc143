// Our chart workbooks drawn by LibreOffice: printed to PDF and that turned
// into PNG (pdftoppm), the plot of each line and surface chart must show
// colour (a line or a surface), not only grey axes and titles. Skipped, with
// a message, where LibreOffice or pdftoppm is not installed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "Workbook.h"
#include "XlsxTestUtil.h"

// environ is the process environment, handed unchanged to each child started by RunAndWait.
extern char** environ;

namespace orv::xl {
namespace {

// Searches each PATH entry in order for an executable file called name and returns the first full
// path, or an empty string when none matches. An unset PATH falls back to "/usr/bin:/bin". An
// empty entry stands for the current folder, so PATH "/a::/b" tries "/a/name", then "./name", then
// "/b/name".
std::string FindProgram(const std::string& name) {
    const char* path = getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The <= lets a trailing colon count as an empty last entry: for "/a:", start reaches 3, the
    // size, and "./name" is tried.
    while (start <= p.size()) {
        size_t colon = p.find(':', start);
        std::string dir =
            p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        std::string full = (dir.empty() ? "." : dir) + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return {};
}

// Starts program with args, discarding its output and errors. Returns true only when the child
// started, exited normally and exited with status 0; a failed spawn, a signal or a non-zero exit
// all give false. posix_spawn does not search PATH, so program must be a path such as FindProgram
// returns.
bool RunAndWait(const std::string& program, const std::vector<std::string>& args) {
    // argv[0] is the program path itself, then the args, then the null end that posix_spawn needs.
    // The pointers borrow from strings that outlive the call.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptors 1 and 2 are reopened on /dev/null in the child only.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel
};

// Reads four bytes at "at" as a big-endian unsigned number, the order PNG uses for lengths and
// sizes. The caller must keep at+3 inside s.
uint32_t Be32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
           uint32_t(uint8_t(s[at + 2])) << 8 | uint32_t(uint8_t(s[at + 3]));
}

// A plain PNG (8-bit grey, RGB, palette or RGBA, not interlaced) as RGB.
bool DecodePng(const std::string& png, Image& img) {
    if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
    std::string idat, palette;
    int type = -1;
    // Walks the chunks, each laid out as a 4-byte length, a 4-byte kind, the data and a 4-byte
    // CRC, hence the 12 extra bytes. The CRC is not checked, and kinds other than IHDR, PLTE and
    // IDAT are skipped. IDAT pieces are joined because one zlib stream may be split across them.
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t len = Be32(png, at);
        std::string kind = png.substr(at + 4, 4);
        if (at + 12 + len > png.size()) return false;
        const std::string data = png.substr(at + 8, len);
        if (kind == "IHDR") {
            img.width = Be32(data, 0);
            img.height = Be32(data, 4);
            // In IHDR, byte 8 is the bit depth, byte 9 the colour type and byte 12 the interlace
            // method.
            if (data[8] != 8 || data[12] != 0) return false;  // 8 bits, no interlace
            type = data[9];
        } else if (kind == "PLTE") {
            palette = data;
        } else if (kind == "IDAT") {
            idat += data;
        }
        at += 12 + len;
    }
    // Bytes per pixel by colour type: grey 1, RGB 3, palette index 1, grey with alpha 2, RGBA 4.
    // Any other type gives 0 and is refused below.
    const int channels = type == 0   ? 1
                         : type == 2 ? 3
                         : type == 3 ? 1
                         : type == 6 ? 4
                         : type == 4 ? 2
                                     : 0;
    if (!channels || !img.width || !img.height || img.width > 10000 || img.height > 10000)
        return false;
    const size_t stride = size_t(img.width) * channels;
    // Each row is preceded by one filter byte. A 3-pixel RGB row has stride 9 and takes 10 bytes,
    // so a 3x2 image must inflate to exactly 20 bytes; any other length fails.
    std::vector<uint8_t> raw((stride + 1) * img.height);
    uLongf rawLen = uLongf(raw.size());
    if (uncompress(raw.data(), &rawLen, reinterpret_cast<const Bytef*>(idat.data()),
                   uLong(idat.size())) != Z_OK ||
        rawLen != raw.size())
        return false;
    // prev starts as zeros, so the first row sees 0 for every byte above it.
    std::vector<uint8_t> prev(stride, 0), cur(stride);
    img.rgb.resize(size_t(img.width) * img.height * 3);
    for (uint32_t y = 0; y < img.height; ++y) {
        const uint8_t* line = &raw[y * (stride + 1)];
        const uint8_t filter = line[0];
        for (size_t i = 0; i < stride; ++i) {
            // a is the same channel of the pixel to the left, b the byte above and c the byte
            // above-left. The left-hand values are 0 for the first pixel of a row.
            int a = i >= size_t(channels) ? cur[i - channels] : 0, b = prev[i],
                c = i >= size_t(channels) ? prev[i - channels] : 0;
            int x = line[1 + i];
            // Filters 1 to 4 add the left byte, the byte above, their floor average, or the Paeth
            // choice: whichever of a, b, c is nearest to a+b-c, with ties going to a, then b.
            // Filter 0 and any other value leave the byte as stored.
            switch (filter) {
                case 1:
                    x += a;
                    break;
                case 2:
                    x += b;
                    break;
                case 3:
                    x += (a + b) / 2;
                    break;
                case 4: {
                    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                        pc = std::abs(p - c);
                    x += (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                    break;
                }
                default:
                    break;
            }
            // The cast wraps the sum modulo 256, which the filters rely on: 200 + 100 stores 44.
            cur[i] = uint8_t(x);
        }
        for (uint32_t px = 0; px < img.width; ++px) {
            uint8_t* out = &img.rgb[(size_t(y) * img.width + px) * 3];
            const uint8_t* in = &cur[size_t(px) * channels];
            // A palette index looks up three bytes in PLTE, and an index past its end refuses the
            // image. Grey types copy the grey byte to all three channels and drop alpha.
            if (type == 3) {
                size_t k = size_t(in[0]) * 3;
                if (k + 2 >= palette.size()) return false;
                for (int j = 0; j < 3; ++j)
                    out[j] = uint8_t(palette[k + j]);
            } else if (channels <= 2) {
                out[0] = out[1] = out[2] = in[0];
            } else {
                for (int j = 0; j < 3; ++j)
                    out[j] = in[j];
            }
        }
        // The decoded row becomes the row above for the next one. cur is fully rewritten before
        // any of it is read again.
        prev.swap(cur);
    }
    return true;
}

// Pixels with colour in them: grey axes, titles, text and the white page have none.
size_t ColouredPixels(const Image& img) {
    size_t n = 0;
    for (size_t i = 0; i + 2 < img.rgb.size(); i += 3) {
        int hi = std::max({img.rgb[i], img.rgb[i + 1], img.rgb[i + 2]});
        int lo = std::min({img.rgb[i], img.rgb[i + 1], img.rgb[i + 2]});
        // A pixel counts when its largest and smallest channels differ by more than 60. (200, 90,
        // 90) spreads 110 and counts; (128, 128, 128) and (240, 230, 225) do not.
        n += hi - lo > 60;
    }
    return n;
}

// Finds soffice, or else libreoffice, and pdftoppm, and skips the test when either is missing.
// Otherwise it quits any running Application and attaches one, then quits it again after the test.
class ChartDraw : public ::testing::Test {
  protected:
    void SetUp() override {
        soffice = FindProgram("soffice");
        if (soffice.empty()) soffice = FindProgram("libreoffice");
        pdftoppm = FindProgram("pdftoppm");
        // GTEST_SKIP in SetUp keeps the test body from running, and the message names the check
        // that was left out.
        if (soffice.empty() || pdftoppm.empty())
            GTEST_SKIP() << "LibreOffice (soffice) or pdftoppm (poppler-utils) is not installed: "
                            "the check that LibreOffice draws our charts did not run";
        if (auto a = Application::Running()) a->Quit();
        app = Application::Attach();
    }
    void TearDown() override {
        if (auto a = Application::Running()) a->Quit();
    }
    std::string soffice, pdftoppm;
    std::shared_ptr<Application> app;
    testutil::TempDir dir;
};

// For each case, builds a workbook with a chart sheet over an 11-row, 4-series table and saves it.
// LibreOffice converts it to PDF, pdftoppm draws page 1 as PNG, and the coloured pixels are
// counted. A failing ASSERT returns from the whole test, so later cases are not run.
TEST_F(ChartDraw, LineAndSurfaceChartsShowTheirData) {
    struct Case {
        const char* name;
        // gallery and format go straight to ChartWizard; the two line cases differ only in format.
        int32_t gallery, format;
    };
    const Case cases[] = {
        {"line", xlLine, 2}, {"line-markers", xlLine, 1}, {"surface", xl3DSurface, 1}};
    for (const Case& c : cases) {
        auto wb = app->Workbooks().Add();
        auto data = wb->Worksheets(1);
        data->SetName("Data");
        data->Range("A1").SetValue(std::string("X"));
        // The header row holds "X" in A1 and 0, 10, 20, 30 in B1 to E1. Rows 2 to 12 hold x from 0
        // to 10 in column A and values such as sin(2)*10 + 10 ≈ 19.09 in B2. CurrentRegion then
        // spans A1:E12.
        for (int32_t col = 2; col <= 5; ++col)
            data->Cells(1, col).SetValue(double(col - 2) * 10);
        for (int32_t r = 2; r <= 12; ++r) {
            data->Cells(r, 1).SetValue(double(r - 2));
            for (int32_t col = 2; col <= 5; ++col)
                data->Cells(r, col).SetValue(std::sin((r - 2) * 0.5 + col) * 10 + col * 5);
        }
        auto ch = wb->Charts().Add();  // before the data: the first sheet, the one converted
        ch->ChartWizard(data->Range("A1").CurrentRegion(), c.gallery, c.format, xlColumns, 1, 1,
                        false, "title", "x", "value", c.gallery == xl3DSurface ? "y" : "");
        const std::string book = dir / (std::string(c.name) + ".xlsx");
        wb->SaveAs(book);
        wb->Close();
        const std::string out = dir / c.name;
        // -env:UserInstallation points LibreOffice at a profile inside the temporary folder.
        // --outdir names the PDF after the book, out/<name>.pdf, which the next step reads.
        ASSERT_TRUE(RunAndWait(soffice, {"--headless", "--norestore",
                                         "-env:UserInstallation=file://" + dir / "profile",
                                         "--convert-to", "pdf", "--outdir", out, book}))
            << c.name;
        // Draws at 40 dpi and only the first page. -singlefile writes out/<name>.png with no page
        // number in the name.
        ASSERT_TRUE(RunAndWait(pdftoppm, {"-png", "-r", "40", "-f", "1", "-l", "1", "-singlefile",
                                          out + "/" + c.name + ".pdf", out + "/" + c.name}))
            << c.name;
        Image img;
        ASSERT_TRUE(DecodePng(testutil::ReadFileBytes(out + "/" + c.name + ".png"), img)) << c.name;
        // When ORV_KEEP_CHART_PNG names a folder, each PNG is copied there for looking at by hand.
        if (const char* keep = getenv("ORV_KEEP_CHART_PNG"))
            std::filesystem::copy_file(out + "/" + c.name + ".png",
                                       std::string(keep) + "/" + c.name + ".png",
                                       std::filesystem::copy_options::overwrite_existing);
        const size_t coloured = ColouredPixels(img);
        // More than one pixel in 500 must be coloured: a 440x340 image has 149600 pixels and needs
        // more than 299.
        EXPECT_GT(coloured, size_t(img.width) * img.height / 500)
            << c.name << ": " << coloured << " coloured pixels of " << img.width << "x"
            << img.height;
    }
}

}  // namespace
}  // namespace orv::xl
