#include "settingspolicy.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// One thing that happens to the address field.
struct Step {
    enum class Kind { Pressed, In, Out } kind;
    Qt::FocusReason reason = Qt::OtherFocusReason;
    bool modified = false;
};

Step Pressed() {
    return {Step::Kind::Pressed};
}
Step In(Qt::FocusReason reason) {
    return {Step::Kind::In, reason};
}
Step Out(Qt::FocusReason reason, bool modified = false) {
    return {Step::Kind::Out, reason, modified};
}

struct DepartureCase {
    const char* name;
    std::vector<Step> steps;
    // Whether each departure (each Out, in order) stores the field.
    std::vector<bool> stores;
};

void PrintTo(const DepartureCase& departure, std::ostream* out) {
    *out << departure.name;
}

const DepartureCase kDepartures[] = {
    {"TabbedInAndOutStoresEvenUnedited", {In(Qt::TabFocusReason), Out(Qt::TabFocusReason)}, {true}},
    {"ClickedInAndLeftByClickStores",
     {In(Qt::MouseFocusReason), Out(Qt::MouseFocusReason)},
     {true}},
    {"ProgramPutFocusThereAndNoEditStoresNothing",
     {In(Qt::OtherFocusReason), Out(Qt::MouseFocusReason)},
     {false}},
    {"ProgramPutFocusThereAndEditStores",
     {In(Qt::OtherFocusReason), Out(Qt::MouseFocusReason, true)},
     {true}},
    {"ProgramPutFocusThereThenUserClickedStores",
     {In(Qt::OtherFocusReason), Pressed(), Out(Qt::TabFocusReason)},
     {true}},
    {"AnotherWindowTakingFocusIsNoDeparture",
     {In(Qt::TabFocusReason), Out(Qt::ActiveWindowFocusReason, true)},
     {false}},
    {"ContextMenuIsNoDeparture",
     {In(Qt::TabFocusReason), Out(Qt::PopupFocusReason, true)},
     {false}},
    {"ReturnFromAnotherWindowKeepsUsersVisit",
     {In(Qt::TabFocusReason), Out(Qt::ActiveWindowFocusReason), In(Qt::ActiveWindowFocusReason),
      Out(Qt::TabFocusReason)},
     {false, true}},
    {"ReturnFromAnotherWindowKeepsProgramsVisit",
     {In(Qt::OtherFocusReason), Out(Qt::ActiveWindowFocusReason), In(Qt::ActiveWindowFocusReason),
      Out(Qt::TabFocusReason)},
     {false, false}},
    {"UsersVisitEndsWithNextProgramVisit",
     {In(Qt::TabFocusReason), Out(Qt::TabFocusReason), In(Qt::OtherFocusReason),
      Out(Qt::TabFocusReason)},
     {true, false}},
};

class DepartureTest : public ::testing::TestWithParam<DepartureCase> {};

TEST_P(DepartureTest, StoresOnlyWhatTheUserLeft) {
    SettingsPolicy policy;
    std::vector<bool> stores;
    for (const Step& step : GetParam().steps) {
        if (step.kind == Step::Kind::Pressed) {
            policy.FieldPressed();
        } else if (step.kind == Step::Kind::In) {
            EXPECT_FALSE(policy.FocusChanged(true, step.reason, step.modified))
                << "arriving stores nothing";
        } else {
            stores.push_back(policy.FocusChanged(false, step.reason, step.modified));
        }
    }
    EXPECT_EQ(stores, GetParam().stores);
}

INSTANTIATE_TEST_SUITE_P(Departures, DepartureTest, ::testing::ValuesIn(kDepartures),
                         [](const auto& info) { return std::string(info.param.name); });

mode_t ModeOf(const QString& path) {
    struct stat status {};
    if (stat(path.toLocal8Bit().constData(), &status) != 0)
        return 0;
    return status.st_mode & 0777;
}

TEST(SettingsFile, NewFileIsTheOwnersOnly) {
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("cfg.ini");
    const mode_t previous = umask(0);
    SettingsPolicy::CreateOwnerOnly(path);
    umask(previous);
    EXPECT_EQ(ModeOf(path), 0600u);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.size(), 0);
}

TEST(SettingsFile, ExistingFileKeepsItsModeAndText) {
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("cfg.ini");
    const QByteArray stored("[save]\r\nurl=http://h/c.ini\r\n");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(stored), stored.size());
    }
    ASSERT_EQ(chmod(path.toLocal8Bit().constData(), 0644), 0);
    SettingsPolicy::CreateOwnerOnly(path);
    EXPECT_EQ(ModeOf(path), 0644u);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), stored);
}

} // namespace
