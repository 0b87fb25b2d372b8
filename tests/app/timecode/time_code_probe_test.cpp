// A video pane with VELANTI_TIME_CODE_LOG set reads the time code from what it painted, through
// the renderer the program uses, and logs each code once.
#include "time_code.h"
#include "video_pane.h"

#include <framepaint.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tc = velanti::device::timecode;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;

// A YUYV picture of the test pattern's size, black but for the time code of `value`.
std::vector<uint8_t> PictureWithCode(uint32_t value) {
    std::vector<uint8_t> y(size_t(kWidth) * kHeight, 16);
    std::vector<uint8_t> u(size_t(kWidth / 2) * (kHeight / 2), 128);
    std::vector<uint8_t> v(u);
    tc::DrawI420(y.data(), kWidth, u.data(), kWidth / 2, v.data(), kWidth / 2, kWidth, kHeight,
                 value);
    std::vector<uint8_t> yuyv(size_t(kWidth) * kHeight * 2);
    for (size_t i = 0; i < y.size(); i += 2) {
        yuyv[2 * i] = y[i];
        yuyv[2 * i + 1] = 128;
        yuyv[2 * i + 2] = y[i + 1];
        yuyv[2 * i + 3] = 128;
    }
    return yuyv;
}

std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class TimeCodeProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        log_ = dir_.filePath("codes").toStdString();
        setenv("VELANTI_TIME_CODE_LOG", log_.c_str(), 1);
    }
    void TearDown() override {
        Blit_Release(&renderer_);
        unsetenv("VELANTI_TIME_CODE_LOG");
    }

    // A window with the pane away from its top-left corner and a size unlike the picture's.
    void MakeWindow() {
        window_.resize(720, 420);
        auto* layout = new QVBoxLayout(&window_);
        layout->setContentsMargins(37, 23, 0, 0);
        pane_ = new CDlgVideo(&window_);
        pane_->setFixedSize(683, 372);
        layout->addWidget(pane_);
        window_.show();
        QApplication::processEvents();
    }

    // Presents a picture carrying `value` and waits for the pane to paint it.
    void Show(uint32_t value) {
        if (renderer_ == nullptr) {
            ASSERT_EQ(
                Blit_Initial(&renderer_, pane_->Handle(), kWidth, kHeight, 0, 1, "YUY2", nullptr),
                0);
        }
        const std::vector<uint8_t> picture = PictureWithCode(value);
        ASSERT_EQ(
            Blit_UpdateData(renderer_, 0, picture.data(), kWidth, kHeight, nullptr, 0, 1, nullptr),
            0);
        const uint64_t painted = pane_->PaintedPictures();
        ASSERT_EQ(Blit_Render(renderer_, pane_->Handle(), 1, nullptr, 0, 0), 0);
        for (int i = 0; i < 200 && pane_->PaintedPictures() == painted; ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_GT(pane_->PaintedPictures(), painted);
    }

    QTemporaryDir dir_;
    std::string log_;
    QWidget window_;
    CDlgVideo* pane_ = nullptr;
    BlitRenderer* renderer_ = nullptr;
};

TEST_F(TimeCodeProbeTest, LogsEachDrawnCodeOnceWithTheTimeItWasDrawn) {
    MakeWindow();
    const uint32_t before = tc::NowMs();
    Show(before - 40);
    pane_->repaint(); // the same picture again: no new line
    Show(before - 7);
    const uint32_t after = tc::NowMs();

    const std::vector<std::string> lines = Lines(log_);
    ASSERT_EQ(lines.size(), 2u);
    const uint32_t codes[] = {before - 40, before - 7};
    for (size_t i = 0; i < lines.size(); ++i) {
        unsigned long code = 0, drawn = 0;
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "%lu %lu", &code, &drawn), 2) << lines[i];
        EXPECT_EQ(code, codes[i]);
        EXPECT_GE(tc::ElapsedMs(before, uint32_t(drawn)), 0);
        EXPECT_GE(tc::ElapsedMs(uint32_t(drawn), after), 0);
    }
}

TEST_F(TimeCodeProbeTest, WithoutTheVariableNothingIsWritten) {
    unsetenv("VELANTI_TIME_CODE_LOG");
    MakeWindow();
    Show(tc::NowMs());
    EXPECT_FALSE(std::ifstream(log_).good());
}

} // namespace

int main(int argc, char** argv) {
    // Also when CTest lists the tests, which runs this without the tests' environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
