#include "picture_pool.h"

#include <atomic>

namespace framepaint::detail {

PicturePool::PicturePool(QSize size) : size_(size) {}

QImage* PicturePool::Writable() {
    // isDetached() reads an atomic reference count: once it says only the pool holds a
    // picture, nobody else can start holding it, because only this renderer hands pictures out.
    for (QImage& picture : pictures_) {
        if (!picture.isNull() && picture.isDetached()) {
            // The count is read relaxed; pair it with the release of the last other holder so
            // that holder's reads of the pixels come before our writes.
            std::atomic_thread_fence(std::memory_order_acquire);
            return &picture;
        }
    }
    // Every picture is shared (or not made yet): replace one in turn. Its current holder keeps the
    // old pixels alive for as long as it needs them.
    QImage& slot = pictures_[next_];
    next_ = (next_ + 1) % kPictures;
    slot = QImage(size_, QImage::Format_RGB32);
    return slot.isNull() ? nullptr : &slot;
}

} // namespace framepaint::detail
