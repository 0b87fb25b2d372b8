// The RGB pictures one renderer converts into. A picture handed to the pane is shared, not copied,
// so the renderer must not write it again while the pane may still paint it: the pool gives out
// only pictures nobody else holds, allocating while every one is still in use.
#ifndef FRAMEPAINT_PICTURE_POOL_H
#define FRAMEPAINT_PICTURE_POOL_H

#include <QImage>
#include <QSize>

#include <array>

namespace framepaint::detail {

class PicturePool {
public:
    explicit PicturePool(QSize size);

    // A picture of the pool's size that only the pool references, ready to be overwritten; null
    // when memory ran out. It stays valid until the next call.
    QImage* Writable();

private:
    // The pane holds at most one picture, plus the one it is painting at that moment; a third
    // lets the renderer always find a free one without allocating.
    static constexpr std::size_t kPictures = 3;

    QSize size_;
    std::array<QImage, kPictures> pictures_;
    std::size_t next_ = 0;
};

} // namespace framepaint::detail

#endif
