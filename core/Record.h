#pragma once
// The record syntax shared by every text file of the suite: comma-separated
// fields, quoted strings without escaping, #TRUE#/#FALSE#, #hh:mm:ss#,
// #yyyy-mm-dd hh:mm:ss#, numbers to 15 significant digits, CR LF, Shift_JIS
// on disk. Text in memory is UTF-8; conversion happens only in Open and Commit.
#include <cstdint>
#include <string>
#include <string_view>

#include "Variant.h"

namespace orv {

// Number text as the files hold it: 15 significant digits, no trailing zeros,
// exponent form below 1E-04 and from 1E+15 up (1E+308, 1.5E-07, 0.0001).
std::string FormatNumber(double v);
// One field as written: strings quoted, numbers plain, #...# forms. A string
// holding a double quote has no written form (it would end the field early and
// shift every later field); it throws OrvError(kErrInvalidCall).
std::string FormatField(const Variant& v);
std::string FormatTime(const TimeOfDay& t);  // #hh:mm:ss#
std::string FormatDate(const DateTime& d);   // #yyyy-mm-dd hh:mm:ss#, or the date alone at midnight
// Strict number parse: optional blanks and sign, digits with or without a
// leading zero before ".", optional exponent. False for anything else.
bool ParseNumber(std::string_view text, double& out);

// One field as read.
class Field {
  public:
    enum class Kind { Empty, String, Number, Bool, Time, Date };

    Field() = default;
    static Field MakeString(std::string s);
    static Field MakeUnquoted(std::string s);       // a number, or Empty when blank
    static Field MakeHash(std::string_view inner);  // contents between # and #

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }  // as it stood in the file

    // Conversions throw OrvError(kErrTypeMismatch) when the field cannot be one.
    std::string AsString() const;
    double AsDouble() const;
    int32_t AsInt32() const;
    int16_t AsInt16() const;
    bool AsBool() const;
    TimeOfDay AsTime() const;
    DateTime AsDate() const;
    Variant AsVariant() const;

  private:
    Kind kind_ = Kind::Empty;
    std::string text_;
    double number_ = 0;
    bool bool_ = false;
    TimeOfDay time_{};
    DateTime date_{};
};

class RecordReader {
  public:
    RecordReader() = default;
    // Reads UTF-8 text already in memory.
    explicit RecordReader(std::string utf8Text);
    // Reads a whole Shift_JIS file; throws OrvError on a missing file or bad bytes.
    static RecordReader OpenFile(const std::string& path);

    bool AtEnd();  // nothing but blanks and line ends left
    // The next field; throws OrvError(kErrInputPastEnd) at the end of the text
    // or inside an unterminated quote.
    Field Next();
    // Key and value; false when the text ended before the key.
    bool ReadPair(std::string& key, Field& value);

    size_t Position() const { return pos_; }
    // The text between two positions, for a block of records kept as it was
    // read: a record's line end is taken with it, so the Position() before
    // its first record and after its last one bound the block.
    std::string Text(size_t from, size_t to) const { return text_.substr(from, to - from); }
    // The reader stands between records: at the start or the end of the text
    // or of a line, not inside a record.
    bool BetweenRecords() const;

  private:
    void SkipBlanks();
    std::string text_;
    size_t pos_ = 0;
    // The last field ended at a comma: the next field starts right here, and a
    // line end (or the end of the text) makes it an empty field, as in "k",CRLF.
    bool afterComma_ = false;
};

class RecordWriter {
  public:
    // Appends one record: fields joined by ",", then CR LF.
    void Write(const std::string& key, const Variant& value);
    void WriteFields(std::initializer_list<Variant> fields);
    void WriteRaw(std::string_view utf8) { text_ += utf8; }
    const std::string& Text() const { return text_; }  // UTF-8
    // Encodes to Shift_JIS and writes the file whole: into a temporary file
    // beside it first, then renamed over the target, so that a failure leaves
    // the old file as it was. Throws OrvError.
    void Commit(const std::string& path) const;

  private:
    std::string text_;
};

// Writes bytes to path through a temporary file and a rename. Throws OrvError.
void WriteFileAtomically(const std::string& path, std::string_view bytes);
// Reads a whole file. Throws OrvError (errno numbers) when it cannot.
std::string ReadWholeFile(const std::string& path);

}  // namespace orv
