#include "time_code_probe.h"

#include "time_code.h"

#include <QBackingStore>
#include <QImage>
#include <QWidget>

#include <cstdlib>

namespace timecode = velanti::device::timecode;

std::unique_ptr<TimeCodeProbe> TimeCodeProbe::FromEnvironment() {
    const char* path = std::getenv("VELANTI_TIME_CODE_LOG");
    if (path == nullptr || *path == '\0')
        return nullptr;
    std::FILE* file = std::fopen(path, "a");
    if (file == nullptr) {
        std::fprintf(stderr, "VELANTI_TIME_CODE_LOG: cannot open %s; no time codes are logged\n",
                     path);
        return nullptr;
    }
    return std::unique_ptr<TimeCodeProbe>(new TimeCodeProbe(file));
}

TimeCodeProbe::~TimeCodeProbe() {
    std::fclose(file_);
}

void TimeCodeProbe::AfterPaint(QWidget& pane) {
    // What the pane painted is in its window's backing store (an image on the raster engine, the
    // one the program uses); the paint is flushed to the screen right after this returns.
    QBackingStore* store = pane.window()->backingStore();
    QPaintDevice* device = store != nullptr ? store->paintDevice() : nullptr;
    if (device == nullptr || device->devType() != QInternal::Image)
        return;
    const auto* image = static_cast<const QImage*>(device);
    const qreal ratio = image->devicePixelRatio();
    const QPoint origin = pane.mapTo(pane.window(), QPoint(0, 0));
    const auto luma = [&](int x, int y) {
        const QPoint at((origin.x() + x) * ratio, (origin.y() + y) * ratio);
        return image->valid(at) ? qGray(image->pixel(at)) : 0;
    };
    const std::optional<uint32_t> code = timecode::Read(luma, pane.width(), pane.height());
    if (!code || code == lastCode_)
        return;
    lastCode_ = code;
    std::fprintf(file_, "%u %u\n", *code, timecode::NowMs());
    std::fflush(file_);
}
