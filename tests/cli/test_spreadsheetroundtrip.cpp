// Round trips through the real spreadsheet programs, as a keeper makes them: export, open and
// save in LibreOffice Calc or Gnumeric (headless, each with a throw-away profile), import with
// --replace; the catalogue must come back byte for byte. The programs are part of the test
// setup (scripts/install-deps.sh): a missing one fails the test rather than skipping it.

#include "catalogueexchange.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Item {
    const char* name;
    const char* quantity;
    QStringList tags;
    // False where only a column typed as text keeps the cell: a spreadsheet told nothing reads
    // "007" as the number 7 and "1/2" as a date.
    bool keptWithoutTextColumns = true;
};

const std::vector<Item>& Items() {
    static const std::vector<Item> items = {
        {"007", "007", {"оружие", "броня"}, false},
        {"1/2", "много", {}, false},
        {"1e5", "", {"-редкое"}, false},
        {"0012", "2147483647", {}, false},
        {"=СУММ(1;2)", "много", {"@x"}},
        {"=1+1", "2147483647", {}},
        {"+7", "", {"оружие"}},
        {"-", "-5", {}},
        {"@x", "0", {"=тег"}},
        {"a, b", "много", {"оружие", "броня"}},
        {"\"Лук\" и 'стрелы'", "", {}},
        {"\"", "12", {}},
        {"a\tb", "много", {}},
        {"\tс табуляцией", "1", {}},
        {"ёлка Ё", "", {"ёж"}},
        {"\\=x", "много", {}},
        {"\\abc", "3", {}},
        {"'abc", "много", {}},
        {"'=x", "", {}},
        {"_x0041_", "4", {}},
        {"Длинное имя", "007", {}, false},
        {nullptr, "2147483647", {"броня"}}, // 200 characters
    };
    return items;
}

QString NameOf(const Item& item) {
    return item.name ? QString::fromUtf8(item.name) : QString(100, u'Я') + QString(100, u'z');
}

enum class Program { LibreOffice, Gnumeric };

struct Route {
    const char* id; // the test's name
    const char* name;
    Program program;
    const char* exportOption; // --xlsx or --csv
    const char* importOption; // the same or the other
    const char* convertTo;    // what the program saves
    const char* inputFilter;  // LibreOffice's filter options for opening a CSV, or nullptr
    bool textColumns;         // whether the spreadsheet is told the columns hold text
};

void PrintTo(const Route& route, std::ostream* out) {
    *out << route.name;
}

class SpreadsheetRoundTrip : public ::testing::TestWithParam<Route> {
protected:
    QTemporaryDir dir;

    QString Path(const QString& name) const { return dir.filePath(name); }

    // Runs a program to its end with the test's folder as home, so nothing of the user's is
    // read or written; returns its exit code, or -1 when it crashed or did not start.
    int Run(const QString& program, const QStringList& arguments, QByteArray* err = nullptr) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", dir.path());
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(dir.path());
        process.start(program, arguments);
        process.waitForFinished(-1);
        const QByteArray output = process.readAllStandardOutput() + process.readAllStandardError();
        if (err)
            *err = output;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QByteArray Bytes(const QString& name) const {
        QFile file(Path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
    }
};

TEST_P(SpreadsheetRoundTrip, KeepsEveryItemAsItWas) {
    const Route& route = GetParam();
    const QString soffice = QStandardPaths::findExecutable("soffice");
    const QString ssconvert = QStandardPaths::findExecutable("ssconvert");
    if (route.program == Program::LibreOffice)
        ASSERT_FALSE(soffice.isEmpty())
            << "soffice is missing: scripts/install-deps.sh installs libreoffice-calc-nogui";
    else
        ASSERT_FALSE(ssconvert.isEmpty())
            << "ssconvert is missing: scripts/install-deps.sh installs gnumeric";

    std::vector<ImportRow> rows;
    for (const Item& item : Items())
        if (route.textColumns || item.keptWithoutTextColumns)
            rows.push_back({static_cast<int>(rows.size()) + 2, NameOf(item),
                            QString::fromUtf8(item.quantity), item.tags});
    {
        IniStore store(Path("itembase.ini"));
        ImportItems(store, rows, ImportMode::Replace);
    }
    const QByteArray before = Bytes("itembase.ini");
    ASSERT_FALSE(before.isEmpty());

    const QString tool = QStringLiteral(TOOL_PATH);
    const bool workbook = QByteArray(route.exportOption) == "--xlsx";
    const QString exported = workbook ? "stock.xlsx" : "stock.csv";
    QByteArray err;
    ASSERT_EQ(Run(tool, {"export", route.exportOption, exported}, &err), 0) << err.data();

    const QString saved =
        QByteArray(route.convertTo).startsWith("xlsx") ? "saved/stock.xlsx" : "saved/stock.csv";
    QDir(dir.path()).mkdir("saved");
    if (route.program == Program::LibreOffice) {
        QStringList arguments{"-env:UserInstallation=" +
                                  QUrl::fromLocalFile(Path("profile")).toString(),
                              "--headless", "--norestore"};
        if (route.inputFilter)
            arguments << QStringLiteral("--infilter=%1").arg(route.inputFilter);
        arguments << "--convert-to" << route.convertTo << "--outdir" << Path("saved")
                  << Path(exported);
        ASSERT_EQ(Run(soffice, arguments, &err), 0) << err.data();
    } else {
        ASSERT_EQ(Run(ssconvert, {Path(exported), Path(saved)}, &err), 0) << err.data();
    }
    ASSERT_TRUE(QFile::exists(Path(saved))) << "the program saved nothing: " << err.data();
    ASSERT_NE(Bytes(saved), Bytes(exported)) << "the program wrote the file itself again";

    ASSERT_EQ(Run(tool, {"import", route.importOption, saved, "--replace"}, &err), 0) << err.data();
    EXPECT_EQ(Bytes("itembase.ini"), before) << "after " << route.name;
    if (Bytes("itembase.ini") != before) {
        QByteArray listing;
        Run(tool, {"list"}, &listing);
        ADD_FAILURE() << "the catalogue now lists:\n" << listing.data();
    }
}

// LibreOffice's CSV filter options: separator ",", quote '"', UTF-8 (76), from line 1, and for
// the text columns each of the three columns typed as text (2).
const Route kRoutes[] = {
    {"LibreOfficeWorkbook", "LibreOffice, workbook saved as a workbook", Program::LibreOffice,
     "--xlsx", "--xlsx", "xlsx", nullptr, true},
    {"LibreOfficeCsvTextColumns", "LibreOffice, CSV opened with text columns, saved as CSV",
     Program::LibreOffice, "--csv", "--csv", "csv:Text - txt - csv (StarCalc):44,34,76,1",
     "CSV:44,34,76,1,1/2/2/2/3/2", true},
    {"LibreOfficeCsvStandardColumns", "LibreOffice, CSV opened with standard columns, saved as CSV",
     Program::LibreOffice, "--csv", "--csv", "csv:Text - txt - csv (StarCalc):44,34,76,1",
     "CSV:44,34,76,1", false},
    {"GnumericWorkbook", "Gnumeric, workbook saved as a workbook", Program::Gnumeric, "--xlsx",
     "--xlsx", "xlsx", nullptr, true},
    {"GnumericCsv", "Gnumeric, CSV saved as CSV", Program::Gnumeric, "--csv", "--csv", "csv",
     nullptr, false},
};

std::string RouteName(const ::testing::TestParamInfo<Route>& info) {
    return info.param.id;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(RealPrograms, SpreadsheetRoundTrip, ::testing::ValuesIn(kRoutes),
                         RouteName);
