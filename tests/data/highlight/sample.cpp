// Ring buffer queue with a fixed capacity.
#include <cstdint>
#include <vector>

namespace demo {

/* A simple queue: push at the tail,
   pop at the head. */
template <typename T> class RingBufferQueue {
public:
    explicit RingBufferQueue(size_t capacity) : items_(capacity), head_(0), count_(0) {}

    bool Push(const T &value) {
        if (count_ == items_.size())
            return false;
        items_[(head_ + count_) % items_.size()] = value;
        ++count_;
        return true;
    }

    bool Pop(T *out) {
        if (count_ == 0 || out == nullptr)
            return false;
        *out = items_[head_];
        head_ = (head_ + 1) % items_.size();
        --count_;
        return true;
    }

private:
    std::vector<T> items_;
    size_t head_;
    size_t count_;
};

} // namespace demo

int main() {
    demo::RingBufferQueue<int> q(8);
    q.Push(0x1F);
    q.Push(10UL);
    const char *label = "naïve \"quoted\" text";
    double ratio = 1e-5 + .25;
    return label[0] == 'n' && ratio > 0 ? 0 : 1;
}
