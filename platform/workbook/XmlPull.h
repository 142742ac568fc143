#pragma once
// A small streaming XML reader for the large parts of a workbook (sheets,
// shared strings, charts): it holds one tag or one text at a time, so memory
// does not grow with the part. It takes the XML the spreadsheet format uses
// and refuses document type declarations, so no entity can expand.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orv::xl {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Up to n bytes into buf; 0 at the end. Throws OrvError on failure.
    virtual size_t Read(char* buf, size_t n) = 0;
};

class XmlPull {
  public:
    enum Event { Start, End, Text, Eof };

    // maxToken bounds one tag or one run of text.
    XmlPull(ByteSource& src, uint64_t maxToken, std::string partName);

    // The next event; a self-closing tag gives Start then End. Throws
    // OrvError(kErrXlFile) on malformed XML.
    Event Next();

    // Local name (prefix removed) of the element of the last Start/End.
    std::string_view Name() const { return name_; }
    // Decoded value of an attribute of the last Start by local name, or
    // nullptr when absent.
    const std::string* Attr(std::string_view localName) const;
    // Decoded text of the last Text event.
    const std::string& TextValue() const { return text_; }
    // Depth of the element of the last Start (root = 1), or after an End the
    // depth of its parent.
    int Depth() const { return int(stack_.size()); }
    // After a Start: the decoded text of the element's content (descendants'
    // text included), consuming events up to its End. Longer than maxBytes
    // (one token at most when 0) fails as over the limit, however the text
    // is split into pieces.
    std::string ReadElementText(size_t maxBytes = 0);
    // After a Start: the element as it stands in the file, from its start tag
    // to its end tag, consuming it. Longer than maxBytes fails as over the limit.
    std::string ReadElementRaw(size_t maxBytes);
    // After a Start: keeps the element's bytes as they stand in the file in
    // `into` while the caller goes on reading it; EndCapture after its End.
    void BeginCapture(std::string& into, size_t maxBytes);
    void EndCapture();
    bool Capturing() const { return capture_ != nullptr; }
    // After a Start: the start tag as written, "<" to ">".
    std::string_view RawStartTag() const {
        return std::string_view(buf_).substr(tagBegin_, tagEnd_ - tagBegin_);
    }
    // After a Start: skips to its End.
    void SkipElement();

    [[noreturn]] void Fail(const std::string& what) const;
    [[noreturn]] void FailLimit(const std::string& what) const;

  private:
    bool Fill();  // reads more; false at the end of input
    bool FindFrom(size_t from, std::string_view pat, size_t& at);
    void ParseStartTag(size_t begin, size_t end);
    void DecodeInto(std::string_view raw, std::string& out) const;

    ByteSource& src_;
    uint64_t maxToken_;
    std::string part_;
    std::string buf_;
    std::unique_ptr<char[]> chunk_;
    size_t pos_ = 0;
    bool eof_ = false;
    bool pendingEnd_ = false;  // a self-closing tag owes its End
    bool started_ = false;
    std::vector<std::string> stack_;
    size_t depthUsed_ = 0;
    std::string name_;
    std::string text_;
    std::vector<std::pair<std::string, std::string>> attrs_;
    size_t attrCount_ = 0;
    size_t tagBegin_ = 0;  // where the last start tag began in buf_
    size_t tagEnd_ = 0;
    std::string* capture_ = nullptr;  // raw bytes being kept (ReadElementRaw)
    size_t captureFrom_ = 0;
    size_t captureMax_ = 0;
};

}  // namespace orv::xl
