/*
 * Pulls XML events one at a time from a ByteSource, keeping in buf_ only the unconsumed bytes from
 * pos_ on. Next looks at the bytes at pos_ and calls FindFrom and Fill when a construct runs past
 * what is buffered. Fill drops consumed bytes, which shifts every offset into buf_, so code that
 * loops across a Fill keeps its place relative to pos_. Start tags go through ParseStartTag into a
 * stack of open qualified names and a reused attribute table, and text passes through DecodeInto.
 * ReadElementText, ReadElementRaw and SkipElement drive Next until the current element's own End;
 * a raw capture copies bytes out before Fill discards them.
 */
#include "XmlPull.h"

#include <algorithm>
#include <cstdint>

#include "Error.h"
#include "XlConstants.h"

namespace orv::xl {

namespace {

// Bytes asked of the source on each Fill.
constexpr size_t kChunk = 1 << 16;
// Most elements open at once; ParseStartTag checks before pushing, so the 257th level fails.
constexpr size_t kMaxDepth = 256;
// The spreadsheet parts use a few dozen attributes a tag at most; a tag with
// thousands is not worth the memory its names and values would take.
constexpr size_t kMaxAttributes = 1024;
// Least cost one Text piece adds in ReadElementText, however short it is.
constexpr size_t kPieceCost = 64;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Cuts at the first colon: "r:id" gives "id", and a name with no colon comes back whole.
std::string_view LocalOf(std::string_view qname) {
    size_t colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

void AppendUtf8(std::string& out, uint32_t cp) {
    // Zero, values past U+10FFFF and surrogates become U+FFFD, so the output is always valid
    // UTF-8; DecodeInto's clamp value 0x110000 lands here too. Example: 0x20AC takes the
    // three-byte branch and gives E2 82 AC.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// The source is held by reference and is not read until the first Fill, so it must outlive the
// reader.
XmlPull::XmlPull(ByteSource& src, uint64_t maxToken, std::string partName)
    : src_(src), maxToken_(maxToken), part_(std::move(partName)) {}

// Both failures prefix the part name; Fail reports kErrXlFile and FailLimit reports kErrXlLimit.
void XmlPull::Fail(const std::string& what) const {
    throw OrvError(kErrXlFile, part_ + ": " + what);
}

void XmlPull::FailLimit(const std::string& what) const {
    throw OrvError(kErrXlLimit, part_ + ": " + what);
}

// Drops the consumed bytes before pos_ first. If a capture is running, the bytes from captureFrom_
// to pos_ are copied out before the erase would lose them, and captureFrom_ goes to 0 because the
// kept region now starts at the buffer's front. Once the source gives 0 bytes, this and every
// later call return false.
bool XmlPull::Fill() {
    if (eof_) return false;
    if (pos_ > 0) {
        if (capture_) {
            capture_->append(buf_, captureFrom_, pos_ - captureFrom_);
            captureFrom_ = 0;
            if (capture_->size() > captureMax_) FailLimit("要素が長すぎます。");
        }
        buf_.erase(0, pos_);
        pos_ = 0;
    }
    // After the erase, what remains is one unfinished token, so a buffer still over maxToken_
    // means that token is too long.
    if (buf_.size() > maxToken_) FailLimit("タグまたは文字列が長すぎます。");
    // Read into a chunk of its own: growing buf_ by a chunk would clear it
    // first, which costs more than the reading for the many small parts.
    if (!chunk_) chunk_.reset(new char[kChunk]);
    size_t n = src_.Read(chunk_.get(), kChunk);
    buf_.append(chunk_.get(), n);
    if (n == 0) {
        eof_ = true;
        return false;
    }
    // Only the first non-empty read is checked for a byte-order mark.
    if (!started_) {
        started_ = true;
        // A byte-order mark: UTF-8 is skipped, UTF-16 is not read.
        if (buf_.size() >= 2 &&
            ((buf_[0] == '\xFF' && buf_[1] == '\xFE') || (buf_[0] == '\xFE' && buf_[1] == '\xFF')))
            Fail("UTF-16 の XML は読めません。");
        if (buf_.size() >= 3 && buf_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
    }
    return true;
}

// `rel` is the search start relative to pos_, because Fill moves the data. After a miss, the
// search resumes pat.size()-1 bytes before the old end, so a pattern split across two reads is
// still found: for "-->" with 10 unread bytes, rel becomes 8. Returns false at end of input and
// leaves `at` unset.
bool XmlPull::FindFrom(size_t from, std::string_view pat, size_t& at) {
    size_t rel = from - pos_;
    for (;;) {
        size_t f = buf_.find(pat, pos_ + rel);
        if (f != std::string::npos) {
            at = f;
            return true;
        }
        size_t have = buf_.size() - pos_;
        // Bounds the buffer when a terminator never comes.
        if (have > maxToken_) FailLimit("タグまたは文字列が長すぎます。");
        rel = have >= pat.size() ? have - pat.size() + 1 : 0;
        if (!Fill()) return false;
    }
}

// Only the first attrCount_ slots belong to the last start tag; later slots keep stale pairs from
// earlier tags. On duplicate local names, the first one wins.
const std::string* XmlPull::Attr(std::string_view localName) const {
    for (size_t i = 0; i < attrCount_; ++i)
        if (attrs_[i].first == localName) return &attrs_[i].second;
    return nullptr;
}

// Expands the five predefined entities and numeric references, and turns both "\r\n" and a lone
// "\r" into "\n". Example: "a&#x41;\r\nb" gives "aA\nb".
void XmlPull::DecodeInto(std::string_view raw, std::string& out) const {
    out.clear();
    size_t i = 0;
    while (i < raw.size()) {
        size_t amp = raw.find_first_of("&\r", i);
        if (amp == std::string_view::npos) {
            out.append(raw.data() + i, raw.size() - i);
            break;
        }
        out.append(raw.data() + i, amp - i);
        if (raw[amp] == '\r') {
            out += '\n';
            i = amp + 1;
            if (i < raw.size() && raw[i] == '\n') ++i;
            continue;
        }
        size_t semi = raw.find(';', amp);
        // An '&' with no ';' within 12 bytes fails rather than being copied through.
        if (semi == std::string_view::npos || semi - amp > 12)
            Fail("& の後が実体参照になっていません。");
        std::string_view ent = raw.substr(amp + 1, semi - amp - 1);
        if (ent == "lt")
            out += '<';
        else if (ent == "gt")
            out += '>';
        else if (ent == "amp")
            out += '&';
        else if (ent == "quot")
            out += '"';
        else if (ent == "apos")
            out += '\'';
        else if (ent.size() >= 2 && ent[0] == '#') {
            // Digits accumulate in base 10 or 16. Past 0x10FFFF the value is pinned at 0x110000,
            // so long digit runs cannot wrap uint32, and AppendUtf8 writes U+FFFD. Example: "#65"
            // gives 'A'.
            uint32_t cp = 0;
            bool hex = ent[1] == 'x' || ent[1] == 'X';
            size_t k = hex ? 2 : 1;
            // "&#;" and "&#x;" have no digits and fail.
            if (k >= ent.size()) Fail("文字参照が正しくありません。");
            for (; k < ent.size(); ++k) {
                char c = ent[k];
                uint32_t d;
                if (c >= '0' && c <= '9')
                    d = uint32_t(c - '0');
                else if (hex && c >= 'a' && c <= 'f')
                    d = uint32_t(c - 'a' + 10);
                else if (hex && c >= 'A' && c <= 'F')
                    d = uint32_t(c - 'A' + 10);
                else
                    Fail("文字参照が正しくありません。");
                cp = cp * (hex ? 16 : 10) + d;
                if (cp > 0x10FFFF) cp = 0x110000;
            }
            AppendUtf8(out, cp);
        } else {
            Fail("定義されていない実体参照 &" + std::string(ent) + "; があります。");
        }
        i = semi + 1;
    }
}

// Gets the bytes strictly between '<' and '>'. A trailing '/' means self-closing, and pendingEnd_
// makes the next Next return End and pop the name. Next has already matched the quotes, so the
// value scan here stops at the same closing quote.
void XmlPull::ParseStartTag(size_t begin, size_t end) {
    std::string_view s(buf_.data() + begin, end - begin);
    bool selfClosing = !s.empty() && s.back() == '/';
    if (selfClosing) s.remove_suffix(1);
    size_t i = 0;
    // The qualified name runs to the first blank or to the end of the tag.
    while (i < s.size() && !IsSpace(s[i]))
        ++i;
    std::string_view qname = s.substr(0, i);
    if (qname.empty()) Fail("要素名がありません。");
    if (stack_.size() >= kMaxDepth) Fail("要素の入れ子が深すぎます。");
    // The full qualified name is stacked, so an end tag must repeat the same prefix.
    stack_.emplace_back(qname);
    name_.assign(LocalOf(qname));
    attrCount_ = 0;
    while (i < s.size()) {
        while (i < s.size() && IsSpace(s[i]))
            ++i;
        if (i >= s.size()) break;
        size_t n0 = i;
        // Blanks are allowed on either side of '='; a name with no '=' after it fails.
        while (i < s.size() && s[i] != '=' && !IsSpace(s[i]))
            ++i;
        std::string_view an = s.substr(n0, i - n0);
        while (i < s.size() && IsSpace(s[i]))
            ++i;
        if (i >= s.size() || s[i] != '=' || an.empty()) Fail("属性が正しくありません。");
        ++i;
        while (i < s.size() && IsSpace(s[i]))
            ++i;
        if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) Fail("属性値に引用符がありません。");
        char q = s[i++];
        size_t v0 = i;
        while (i < s.size() && s[i] != q)
            ++i;
        if (i >= s.size()) Fail("属性値が閉じていません。");
        if (attrCount_ == kMaxAttributes) FailLimit("タグの属性が多すぎます。");
        // The vector only grows when a tag has more attributes than any before, so the slots and
        // their string capacity are reused.
        if (attrCount_ == attrs_.size()) attrs_.emplace_back();
        auto& slot = attrs_[attrCount_++];
        slot.first.assign(LocalOf(an));
        DecodeInto(s.substr(v0, i - v0), slot.second);
        ++i;
    }
    pendingEnd_ = selfClosing;
}

// A self-closing tag's owed End comes first. Otherwise, the bytes at pos_ are text when they don't
// start with '<'. When they do, the prefix picks one of the following: processing instruction or
// comment (skipped), CDATA, a refused declaration, an end tag, or a start tag.
XmlPull::Event XmlPull::Next() {
    if (pendingEnd_) {
        pendingEnd_ = false;
        stack_.pop_back();
        return End;
    }
    for (;;) {
        // At end of input, open elements mean the XML was cut short, and having read no element at
        // all also fails.
        if (pos_ >= buf_.size() && !Fill()) {
            if (!stack_.empty()) Fail("XML が途中で終わっています。");
            if (!started_ || name_.empty()) Fail("XML の要素がありません。");
            return Eof;
        }
        if (buf_[pos_] != '<') {
            size_t lt;
            // When no '<' follows, FindFrom has reached end of input, and the text runs to the
            // buffer's end.
            if (!FindFrom(pos_, "<", lt)) lt = buf_.size();
            std::string_view raw(buf_.data() + pos_, lt - pos_);
            // Any text outside the root, blank or not, is dropped.
            if (stack_.empty()) {
                pos_ = lt;
                continue;  // blanks around the root
            }
            DecodeInto(raw, text_);
            pos_ = lt;
            return Text;
        }
        // Waits for at least 9 bytes, the length of "<![CDATA[", so the prefix tests below see a
        // whole opener even when it spans two reads; fewer come only at end of input.
        while (buf_.size() - pos_ < 9 && Fill()) {
        }
        std::string_view head(buf_.data() + pos_, std::min<size_t>(9, buf_.size() - pos_));
        size_t at;
        if (head.substr(0, 2) == "<?") {
            if (!FindFrom(pos_ + 2, "?>", at)) Fail("処理命令が閉じていません。");
            pos_ = at + 2;
            continue;
        }
        if (head.substr(0, 4) == "<!--") {
            if (!FindFrom(pos_ + 4, "-->", at)) Fail("コメントが閉じていません。");
            pos_ = at + 3;
            continue;
        }
        if (head == "<![CDATA[") {
            if (!FindFrom(pos_ + 9, "]]>", at)) Fail("CDATA が閉じていません。");
            // CDATA content is taken as written, with no entity expansion or line-end change.
            text_.assign(buf_, pos_ + 9, at - pos_ - 9);
            pos_ = at + 3;
            if (stack_.empty()) continue;
            return Text;
        }
        if (head.substr(0, 2) == "<!") Fail("文書型宣言 (DOCTYPE) や実体宣言は使えません。");
        // The name, with trailing blanks trimmed, must equal the top of stack_ byte for byte.
        if (head.substr(0, 2) == "</") {
            if (!FindFrom(pos_ + 2, ">", at)) Fail("終了タグが閉じていません。");
            std::string_view qn(buf_.data() + pos_ + 2, at - pos_ - 2);
            while (!qn.empty() && IsSpace(qn.back()))
                qn.remove_suffix(1);
            if (stack_.empty() || stack_.back() != qn)
                Fail("終了タグ </" + std::string(qn) + "> が開始タグと合いません。");
            name_.assign(LocalOf(qn));
            stack_.pop_back();
            pos_ = at + 1;
            return End;
        }
        // A start tag ends at the first '>' outside quotes.
        size_t i = pos_ + 1;
        char quote = 0;
        // Offsets are kept relative to pos_ across Fill. A '>' inside a quoted value does not end
        // the tag, and a '<' outside quotes fails.
        for (;;) {
            if (i >= buf_.size()) {
                size_t rel = i - pos_;
                if (buf_.size() - pos_ > maxToken_) FailLimit("タグが長すぎます。");
                if (!Fill()) Fail("タグが閉じていません。");
                i = pos_ + rel;
                continue;
            }
            char c = buf_[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            } else if (c == '<') {
                Fail("タグの中に < があります。");
            }
            ++i;
        }
        // depthUsed_ counts root-level start tags, so a start tag after the root has closed fails.
        if (stack_.empty() && depthUsed_ > 0) Fail("ルート要素が二つあります。");
        // These offsets into buf_ serve RawStartTag and BeginCapture, and only until the next Fill
        // shifts the buffer.
        tagBegin_ = pos_;
        tagEnd_ = i + 1;
        ParseStartTag(pos_ + 1, i);
        pos_ = i + 1;
        if (stack_.size() == 1) ++depthUsed_;
        return Start;
    }
}

// Zero means maxToken_, capped to size_t. The depth is taken just after the Start, and the loop
// returns at the End that takes stack_ below it, which is the element's own End. A self-closing
// element therefore gives "". Nested text is joined in document order. Example with limit 100: two
// 1-byte pieces cost 128 and fail.
std::string XmlPull::ReadElementText(size_t maxBytes) {
    if (maxBytes == 0) maxBytes = size_t(std::min<uint64_t>(maxToken_, SIZE_MAX));
    std::string acc;
    size_t used = 0;
    size_t depth = stack_.size();
    for (;;) {
        Event e = Next();
        if (e == Text) {
            // Comments or CDATA can split one value into any number of
            // texts; each piece counts at least kPieceCost, so that a value
            // of a million one-byte pieces costs what a long one would.
            used += std::max(text_.size(), kPieceCost);
            if (used > maxBytes) FailLimit("文字列が長すぎます。");
            acc += text_;
        } else if (e == End && stack_.size() < depth)
            return acc;
        else if (e == Eof)
            Fail("XML が途中で終わっています。");
    }
}

// Starts at tagBegin_, so the start tag is included. Must follow the Start before any Fill drops
// those bytes. Each Fill flushes the consumed bytes into `into` and checks maxBytes.
void XmlPull::BeginCapture(std::string& into, size_t maxBytes) {
    into.clear();
    capture_ = &into;
    captureFrom_ = tagBegin_;
    captureMax_ = maxBytes;
}

// After the End, pos_ is just past the end tag, so the final append completes the element.
void XmlPull::EndCapture() {
    if (!capture_) return;
    std::string* into = capture_;
    capture_ = nullptr;
    into->append(buf_, captureFrom_, pos_ - captureFrom_);
    if (into->size() > captureMax_) FailLimit("要素が長すぎます。");
}

std::string XmlPull::ReadElementRaw(size_t maxBytes) {
    std::string raw;
    BeginCapture(raw, maxBytes);
    try {
        SkipElement();
    } catch (...) {
        capture_ = nullptr;
        throw;
    }
    EndCapture();
    return raw;
}

// Uses the same depth rule as ReadElementText; a self-closing element ends at its owed End.
void XmlPull::SkipElement() {
    size_t depth = stack_.size();
    for (;;) {
        Event e = Next();
        if (e == End && stack_.size() < depth) return;
        if (e == Eof) Fail("XML が途中で終わっています。");
    }
}

}  // namespace orv::xl
