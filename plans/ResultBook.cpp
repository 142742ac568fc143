#include "ResultBook.h"

#include "Error.h"

namespace orv {

struct ResultBook::Impl {
    bool open = false;
};

ResultBook::ResultBook() : impl_(std::make_unique<Impl>()) {}
ResultBook::~ResultBook() = default;

void ResultBook::Open(const Setup&) {
    throw OrvError(kErrInvalidCall, "ワークブックを扱う機能がありません。");
}
bool ResultBook::IsOpen() const {
    return impl_->open;
}
void ResultBook::WritePoint(const std::vector<Variant>&, const std::string&) {}
void ResultBook::WriteTimes(const DateTime&, const DateTime&) {}
void ResultBook::Release() {}
void RunDisplayStep(bool) {}
bool SaveLastResultBook(const std::string&, std::string& err) {
    err = "no workbook";
    return false;
}

}  // namespace orv
