#include "output_file.h"

#include <random>

#include "platform.h"

OutputFile::OutputFile(const std::string& path, std::uint64_t maxLength)
    : path_(path), maxLength_(maxLength), buffer_(1 << 16) {}

OutputFile::~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
    if (!temporary_.empty() && !placed_) {
        platform::RemoveFile(temporary_);
        platform::ForgetOnInterrupt();
    }
}

bool OutputFile::Create() {
    if (!platform::MayReplace(path_)) return false;
    // The process id keeps runs on this machine apart; the random part, runs
    // on other machines writing into a shared folder.
    std::random_device entropy;
    for (int attempt = 0; attempt < 8 && file_ == nullptr; ++attempt) {
        temporary_ = path_ + "." + std::to_string(platform::ProcessId()) + "-" +
                     std::to_string(entropy() % 1000000) + ".partial";
        file_ = platform::CreateNewFile(temporary_);
    }
    if (file_ == nullptr) {
        temporary_.clear();
        return false;
    }
    platform::RemoveOnInterrupt(temporary_);
    // glibc ignores the size asked for unless it is given the buffer itself.
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
    return true;
}

bool OutputFile::Write(const void* data, std::size_t bytes) {
    if (file_ == nullptr || bytes > maxLength_ - length_) return false;
    length_ += bytes;
    return std::fwrite(data, 1, bytes, file_) == bytes;
}

bool OutputFile::Close() {
    if (file_ == nullptr) return false;
    // Some C runtimes report a failed final flush only through the stream's
    // error state, not through fclose.
    const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return flushed && closed;
}

bool OutputFile::PutInPlace() {
    if (file_ != nullptr || temporary_.empty() || !platform::RenameOver(temporary_, path_)) return false;
    placed_ = true;
    platform::ForgetOnInterrupt();
    return true;
}
