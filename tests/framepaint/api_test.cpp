// The C functions' answers to wrong calls, the client rectangle, and which renderer a pane shows.
#include "pane_support.h"

#include <QCoreApplication>
#include <QPixmap>

#include <future>

namespace framepaint::testing {
namespace {

// Picture size for most tests here; the width is even because YUY2 stores two pixels in four
// bytes, and the 63-wide case below expects a refusal.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// A pane with a renderer that has taken one picture.
struct Attached {
    // Members initialise in declaration order, so the pane exists and is shown before the
    // constructor hands its handle to Blit_Initial; at 160 by 120 it is larger than the 64 by 48
    // picture.
    std::unique_ptr<PaneWidget> pane = MakeShownPane(160, 120);
    std::vector<uint8_t> picture = SolidPicture(kWidth, kHeight, kGreen);
    BlitRenderer* renderer = nullptr;

    // Setup failures are only recorded here; RefusedCalls checks renderer for null before relying
    // on it, so a failed Blit_Initial stops the test there.
    Attached() {
        EXPECT_EQ(0,
                  Blit_Initial(&renderer, pane->Handle(), kWidth, kHeight, 0, 1, "YUY2", nullptr));
        // A picture must be uploaded before Blit_Render succeeds (see NeedsAPictureFirst), which
        // lets RefusedCalls expect 0 from its closing render.
        EXPECT_EQ(0, Blit_UpdateData(renderer, 0, picture.data(), kWidth, kHeight, nullptr, 0, 1,
                                     nullptr));
    }
    // The destructor body runs before the members are destroyed, so the renderer is always
    // released before its pane; the opposite order is the case DestroyedBeforeItsRenderer covers.
    ~Attached() { Blit_Release(&renderer); }
};

// One refused call: name labels the generated test and its printed parameter, and call runs
// against a fresh Attached so it can reach a live renderer and pane.
struct RefusedCall {
    const char* name;
    std::function<int(Attached&)> call;
};

// Found by googletest through argument-dependent lookup; without it a failing case would print the
// struct as raw bytes instead of its name.
void PrintTo(const RefusedCall& c, std::ostream* out) {
    *out << c.name;
}

class RefusedCalls : public ::testing::TestWithParam<RefusedCall> {};

// Each case must return -1 and leave the renderer usable, shown by a successful render straight
// afterwards.
TEST_P(RefusedCalls, ReturnMinusOneAndChangeNothing) {
    Attached a;
    ASSERT_NE(a.renderer, nullptr);
    EXPECT_EQ(-1, GetParam().call(a));
    // The renderer still works after the refused call.
    EXPECT_EQ(0, Blit_Render(a.renderer, a.pane->Handle(), 1, nullptr, 0, 0));
}

// Seeds the out pointer with a non-null value so a failure that does not write null back is
// caught. The result is released only when the call reported success, since after a failure made
// may still hold the seed, which is no renderer.
int InitialOn(void* window, int width, int height, const char* fourcc) {
    BlitRenderer* made = reinterpret_cast<BlitRenderer*>(0x1); // must be cleared on failure
    const int result = Blit_Initial(&made, window, width, height, 0, 1, fourcc, nullptr);
    if (made != nullptr) {
        ADD_FAILURE() << "renderer left set after a failed Blit_Initial";
        if (result == 0)
            Blit_Release(&made);
    }
    return result;
}

int Update(Attached& a, const uint8_t* picture, int width, int height, const BlitRect* source,
           int plane = 0) {
    return Blit_UpdateData(a.renderer, plane, picture, width, height, source, 0, 1, nullptr);
}

// BlitRect is left, top, right, bottom with right and bottom exclusive; this one ends at 66, two
// columns past the 64-wide picture.
const BlitRect kOutside{0, 0, kWidth + 2, kHeight};
// Left 10 lies past right 4, so the width is negative.
const BlitRect kInverted{10, 10, 4, 20};
// Starts two columns before the picture's left edge.
const BlitRect kNegative{-2, 0, 10, 10};
// Left equals right, so the target has zero width although it is 45 rows tall.
const BlitRect kEmptyTarget{5, 5, 5, 50};

// The name generator turns each case's name into the test name, so names must be unique valid
// identifiers. InitialHuge asks for 1 << 20 by 1 << 20, 2^40 pixels, a count that alone overflows
// a 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    Blit, RefusedCalls,
    ::testing::Values(
        RefusedCall{"InitialNullOut",
                    [](Attached& a) {
                        // Unlike the other Initial cases this passes no out pointer at all, so
                        // InitialOn cannot be used.
                        return Blit_Initial(nullptr, a.pane->Handle(), kWidth, kHeight, 0, 1,
                                            "YUY2", nullptr);
                    }},
        RefusedCall{"InitialNullWindow",
                    [](Attached&) { return InitialOn(nullptr, kWidth, kHeight, "YUY2"); }},
        RefusedCall{"InitialWindowNotAPane",
                    [](Attached& a) {
                        // A real widget that is not a PaneWidget: Blit_Initial must tell panes
                        // apart from other widgets.
                        QWidget plain;
                        return InitialOn(&plain, kWidth, kHeight, "YUY2");
                    }},
        RefusedCall{"InitialOddWidth",
                    [](Attached& a) { return InitialOn(a.pane->Handle(), 63, kHeight, "YUY2"); }},
        RefusedCall{"InitialZeroHeight",
                    [](Attached& a) { return InitialOn(a.pane->Handle(), kWidth, 0, "YUY2"); }},
        RefusedCall{"InitialNegativeWidth",
                    [](Attached& a) { return InitialOn(a.pane->Handle(), -64, kHeight, "YUY2"); }},
        RefusedCall{
            "InitialHuge",
            [](Attached& a) { return InitialOn(a.pane->Handle(), 1 << 20, 1 << 20, "YUY2"); }},
        RefusedCall{
            "InitialNoFourcc",
            [](Attached& a) { return InitialOn(a.pane->Handle(), kWidth, kHeight, nullptr); }},
        RefusedCall{
            "InitialOtherLayout",
            [](Attached& a) { return InitialOn(a.pane->Handle(), kWidth, kHeight, "I420"); }},
        RefusedCall{
            "InitialLongerCode",
            [](Attached& a) { return InitialOn(a.pane->Handle(), kWidth, kHeight, "YUY22"); }},
        RefusedCall{"UpdateNullRenderer",
                    [](Attached& a) {
                        // The picture is valid here, so only the null renderer can cause the
                        // refusal.
                        return Blit_UpdateData(nullptr, 0, a.picture.data(), kWidth, kHeight,
                                               nullptr, 0, 1, nullptr);
                    }},
        RefusedCall{"UpdateNullPicture",
                    [](Attached& a) { return Update(a, nullptr, kWidth, kHeight, nullptr); }},
        RefusedCall{"UpdateWiderPicture",
                    [](Attached& a) {
                        // A well-formed 66-wide picture, refused because the renderer was set up
                        // for 64 columns.
                        const auto wider = SolidPicture(kWidth + 2, kHeight, kRed);
                        return Update(a, wider.data(), kWidth + 2, kHeight, nullptr);
                    }},
        RefusedCall{
            "UpdateShorterPicture",
            [](Attached& a) { return Update(a, a.picture.data(), kWidth, kHeight - 1, nullptr); }},
        RefusedCall{
            "UpdateSecondPlane",
            [](Attached& a) { return Update(a, a.picture.data(), kWidth, kHeight, nullptr, 1); }},
        RefusedCall{
            "UpdateSourceOutside",
            [](Attached& a) { return Update(a, a.picture.data(), kWidth, kHeight, &kOutside); }},
        RefusedCall{
            "UpdateSourceInverted",
            [](Attached& a) { return Update(a, a.picture.data(), kWidth, kHeight, &kInverted); }},
        RefusedCall{
            "UpdateSourceNegative",
            [](Attached& a) { return Update(a, a.picture.data(), kWidth, kHeight, &kNegative); }},
        RefusedCall{
            "RenderNullRenderer",
            [](Attached& a) { return Blit_Render(nullptr, a.pane->Handle(), 1, nullptr, 0, 0); }},
        RefusedCall{"RenderOtherWindow",
                    [](Attached& a) {
                        // A pane no renderer was created for; Blit_Render must refuse a window
                        // other than its renderer's own.
                        PaneWidget other;
                        return Blit_Render(a.renderer, other.Handle(), 1, nullptr, 0, 0);
                    }},
        RefusedCall{"RenderEmptyTarget",
                    [](Attached& a) {
                        // The target rectangle has zero width, so there is nothing to present
                        // into.
                        return Blit_Render(a.renderer, a.pane->Handle(), 1, &kEmptyTarget, 0, 0);
                    }},
        RefusedCall{"ClientRectNullOut",
                    [](Attached& a) { return Blit_GetClientRect(a.pane->Handle(), nullptr); }},
        RefusedCall{"ClientRectNotAPane",
                    [](Attached& a) {
                        BlitRect rect{};
                        // Passes the Attached object's address, which is no widget, as the window.
                        return Blit_GetClientRect(&a, &rect);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// Blit_Initial alone gives the renderer nothing to show, so rendering before any Blit_UpdateData
// is refused.
TEST(BlitRender, NeedsAPictureFirst) {
    auto pane = MakeShownPane(100, 100);
    BlitRenderer* renderer = nullptr;
    ASSERT_EQ(0, Blit_Initial(&renderer, pane->Handle(), kWidth, kHeight, 0, 1, "YUY2", nullptr));
    EXPECT_EQ(-1, Blit_Render(renderer, pane->Handle(), 1, nullptr, 0, 0));
    Blit_Release(&renderer);
}

// Blit_Release accepts both a null pointer-to-pointer and a pointer that already holds null, and
// leaves the latter null.
TEST(BlitRelease, EmptyHandlesAreHarmless) {
    Blit_Release(nullptr);
    BlitRenderer* none = nullptr;
    Blit_Release(&none);
    EXPECT_EQ(none, nullptr);
}

TEST(BlitInitial, SmallestPictureIsDrawn) {
    auto pane = MakeShownPane(40, 20);
    // HalvesPicture compares the pair's column x = 0 with width / 2 = 1, so the only pair takes
    // the left colour and blue never appears.
    const auto picture = HalvesPicture(2, 1, kRed, kBlue);
    BlitRenderer* renderer = nullptr;
    ASSERT_EQ(0, Blit_Initial(&renderer, pane->Handle(), 2, 1, 0, 1, "YUY2", nullptr));
    ASSERT_EQ(0, Blit_UpdateData(renderer, 0, picture.data(), 2, 1, nullptr, 0, 1, nullptr));
    ASSERT_EQ(0, Blit_Render(renderer, pane->Handle(), 1, nullptr, 0, 0));
    const QImage shot = pane->grab().toImage();
    // One chroma pair holds both pixels, so the left half's colour fills the pane.
    EXPECT_EQ(pane->PictureSize(), QSize(2, 1));
    // Any point of the 40 by 20 pane will do, since the single colour is stretched over all of it.
    EXPECT_TRUE(ColourNear(shot, QPoint(5, 10), QColor(255, 0, 0)));
    Blit_Release(&renderer);
}

// The worker reads the rectangle while the window thread resizes the pane.
TEST(BlitGetClientRect, FollowsResizes) {
    auto pane = MakeShownPane(100, 80);
    // The odd widths and the 1 by 1 size check that right and bottom match the client size
    // exactly.
    for (const QSize size : {QSize(683, 372), QSize(320, 240), QSize(1, 1), QSize(1366, 700)}) {
        pane->resize(size);
        // Delivers the resize events first, so the rectangle is read after the pane has its new
        // size.
        QCoreApplication::processEvents();
        // Seeded with -1 so a call that reports success without writing the rectangle fails the
        // checks.
        BlitRect rect{-1, -1, -1, -1};
        // launch::async runs the query on a new thread and get() blocks this one until it returns,
        // so the window thread processes no events while the worker reads.
        const int result = std::async(std::launch::async, [&] {
                               return Blit_GetClientRect(pane->Handle(), &rect);
                           }).get();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(rect.left, 0);
        EXPECT_EQ(rect.top, 0);
        EXPECT_EQ(rect.right, size.width());
        EXPECT_EQ(rect.bottom, size.height());
    }
}

// Two renderers are created for the same pane, the second while the first is still attached.
TEST(BlitInitial, NewRendererReplacesTheOld) {
    Attached a;
    void* window = a.pane->Handle();
    ASSERT_EQ(0, Blit_Render(a.renderer, window, 1, nullptr, 0, 0));
    // The pane reports the picture size of the renderer that last presented.
    ASSERT_EQ(a.pane->PictureSize(), QSize(kWidth, kHeight));

    BlitRenderer* newer = nullptr;
    ASSERT_EQ(0, Blit_Initial(&newer, window, 32, 16, 0, 1, "YUY2", nullptr));
    const auto small = SolidPicture(32, 16, kBlue);
    ASSERT_EQ(0, Blit_UpdateData(newer, 0, small.data(), 32, 16, nullptr, 0, 1, nullptr));
    ASSERT_EQ(0, Blit_Render(newer, window, 1, nullptr, 0, 0));
    EXPECT_EQ(a.pane->PictureSize(), QSize(32, 16));

    // The replaced renderer can neither present nor, when released, blank the newer one's picture.
    EXPECT_EQ(-1, Blit_Render(a.renderer, window, 1, nullptr, 0, 0));
    // Releasing the replaced renderer must leave the newer picture in place, checked by size and
    // by blue at the pane's centre (80, 60).
    Blit_Release(&a.renderer);
    EXPECT_EQ(a.pane->PictureSize(), QSize(32, 16));
    EXPECT_TRUE(ColourNear(a.pane->grab().toImage(), QPoint(80, 60), QColor(0, 0, 255)));
    Blit_Release(&newer);
    // Releasing the current renderer clears the pane's picture size.
    EXPECT_TRUE(a.pane->PictureSize().isEmpty());
}

// Destroying the pane first is a caller's mistake, but the renderer left behind must fail safely.
TEST(PaneWidget, DestroyedBeforeItsRenderer) {
    auto pane = MakeShownPane(100, 100);
    void* window = pane->Handle();
    const auto picture = SolidPicture(kWidth, kHeight, kRed);
    BlitRenderer* renderer = nullptr;
    ASSERT_EQ(0, Blit_Initial(&renderer, window, kWidth, kHeight, 0, 1, "YUY2", nullptr));
    ASSERT_EQ(
        0, Blit_UpdateData(renderer, 0, picture.data(), kWidth, kHeight, nullptr, 0, 1, nullptr));
    ASSERT_EQ(0, Blit_Render(renderer, window, 1, nullptr, 0, 0));
    // Destroys the widget while window still holds its former address and the renderer is still
    // unreleased.
    pane.reset();

    // The remaining calls run on a separate thread, which OnWorker joins before the check below.
    OnWorker([&] {
        // Uploading is expected to succeed without the pane, while presenting, querying the client
        // rectangle and creating a renderer on the destroyed window must each return -1.
        EXPECT_EQ(0, Blit_UpdateData(renderer, 0, picture.data(), kWidth, kHeight, nullptr, 0, 1,
                                     nullptr));
        EXPECT_EQ(-1, Blit_Render(renderer, window, 1, nullptr, 0, 0));
        BlitRect rect{};
        EXPECT_EQ(-1, Blit_GetClientRect(window, &rect));
        BlitRenderer* late = nullptr;
        EXPECT_EQ(-1, Blit_Initial(&late, window, kWidth, kHeight, 0, 1, "YUY2", nullptr));
        Blit_Release(&renderer);
    });
    // Blit_Release nulls the caller's pointer even when its pane is gone.
    EXPECT_EQ(renderer, nullptr);
    // The queued repaint for the destroyed pane is dropped, not delivered.
    QCoreApplication::processEvents();
}

} // namespace
} // namespace framepaint::testing

// Defined in c_api_check.c, which is compiled as C, so the declaration needs C linkage for the
// names to match at link time.
extern "C" int FramepaintCApiCheck(void);

namespace framepaint::testing {
namespace {

// The program derives its video panes from PaneWidget in its own (hidden-visibility) code.
class DerivedPane : public PaneWidget {
    Q_OBJECT

public:
    using PaneWidget::PaneWidget;
};

// A subclass of PaneWidget must be accepted by qobject_cast and by the renderer as a drawing
// target.
TEST(PaneWidget, DerivedPaneIsADrawingTarget) {
    DerivedPane derived;
    derived.resize(64, 48);
    QObject* object = &derived;
    EXPECT_EQ(qobject_cast<PaneWidget*>(object), &derived);
    // The superclass name shows DerivedPane's own meta-object exists and chains to PaneWidget; it
    // comes from the moc output pulled in by the api_test.moc include at the end of this file.
    EXPECT_STREQ(object->metaObject()->superClass()->className(), "framepaint::PaneWidget");

    const auto picture = SolidPicture(kWidth, kHeight, kBlue);
    BlitRenderer* renderer = nullptr;
    ASSERT_EQ(0, Blit_Initial(&renderer, derived.Handle(), kWidth, kHeight, 0, 1, "YUY2", nullptr));
    ASSERT_EQ(
        0, Blit_UpdateData(renderer, 0, picture.data(), kWidth, kHeight, nullptr, 0, 1, nullptr));
    ASSERT_EQ(0, Blit_Render(renderer, derived.Handle(), 1, nullptr, 0, 0));
    // (32, 24) is the centre of the 64 by 48 widget, the same size as the picture.
    EXPECT_TRUE(ColourNear(derived.grab().toImage(), QPoint(32, 24), QColor(0, 0, 255)));
    Blit_Release(&renderer);
}

TEST(BlitHeader, UsableFromC) {
    // A nonzero result names the step of the C check that failed, 1 to 4.
    EXPECT_EQ(FramepaintCApiCheck(), 0);
}

} // namespace
} // namespace framepaint::testing

#include "api_test.moc"
