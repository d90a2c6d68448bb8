#pragma once
// An owned descriptor of the operating system (a file, a socket, an event),
// closed when its owner goes.

namespace plat {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Close(); }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Close() noexcept;
    // Closes now and answers the error number, 0 on success: on some file systems
    // a failed write shows only here.
    int CloseChecked() noexcept;

private:
    int fd_ = -1;
};

}  // namespace plat
