// The Qt application every window test runs in: offscreen unless the environment names another
// platform, created once before the first test and removed after the last.

#include "ui/UiTestSupport.h"

#include <QTest>

namespace torvik::test {
namespace {

class QtApplicationEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        application_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { application_.reset(); }

  private:
    int argc_ = 1;
    char name_[8] = "test_ui";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

} // namespace

bool TestProgram::Activate() const {
    CMainFrame& frame = Frame();
    frame.RaiseWindow();
    return QTest::qWaitForWindowActive(&frame, 5000);
}

} // namespace torvik::test
