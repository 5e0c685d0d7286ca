// velkup-line's command line and the stations records.conf expects: which stations are always
// shown, where the server is, and what is refused before any window opens.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "LineOptions.h"
#include "QtPrinters.h"
#include "RecordsConfig.h"

namespace {

// Repeated --station options add up in order, both the spaced and the "=" forms are accepted, and
// each refused argument gives exactly one error line.
TEST(LineOptions, StationsAddUpAndWrongArgumentsAreOneLine) {
  velkup::TLineOptions o;
  QString error;
  ASSERT_TRUE(velkup::ParseLineOptions(
      {"--station", "bench-1", "--records=postgresql://r@h/line", "--station=bench-2"}, o, error))
      << error.toStdString();
  EXPECT_EQ(o.stations, QStringList({"bench-1", "bench-2"}));
  EXPECT_EQ(o.records, "postgresql://r@h/line");
  EXPECT_FALSE(o.help);

  // Each pair holds an argument list and its exact error text; an empty value after "=" counts as
  // missing, and a bare word is refused like an unknown option.
  const std::pair<QStringList, QString> wrong[] = {
      {{"--station"}, "velkup-line: --station needs a value"},
      {{"--records="}, "velkup-line: --records needs a value"},
      {{"--watch"}, "velkup-line: unknown argument \"--watch\" (see --help)"},
      {{"bench-1"}, "velkup-line: unknown argument \"bench-1\" (see --help)"},
  };
  for (const auto& [args, message] : wrong) {
    // A fresh options object per case keeps earlier parses out of each check.
    velkup::TLineOptions w;
    EXPECT_FALSE(velkup::ParseLineOptions(args, w, error)) << args.join(" ").toStdString();
    EXPECT_EQ(error, message);
  }
}

TEST(LineOptions, RecordsConfExpectsStationsTheUsersListFirst) {
  QTemporaryDir dir;
  const QString system = dir.filePath("records.conf");
  {
    QFile f(system);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The expected list mixes commas and spaces and must still split into three names; the leading
    // "#" line is a comment.
    f.write(
        "# the line\nrecords = postgresql://reader@records/line\n"
        "expected = bench-1, bench-2 bench-3\n");
  }
  velkup::TRecordsConfig config;
  QString error;
  // With no --records value the URL comes from the file; the last argument points the loader at
  // the temporary file.
  ASSERT_TRUE(velkup::LoadRecordsConfig({}, {}, config, error, system)) << error.toStdString();
  EXPECT_EQ(config.url, "postgresql://reader@records/line");
  EXPECT_EQ(config.expected, QStringList({"bench-1", "bench-2", "bench-3"}));
  // --records wins over the file; its stations are still expected.
  ASSERT_TRUE(velkup::LoadRecordsConfig("postgresql://other@h/line", {}, config, error, system));
  EXPECT_EQ(config.url, "postgresql://other@h/line");
  // Overriding the URL leaves the file's three expected stations in place.
  EXPECT_EQ(config.expected.size(), 3);
}

}  // namespace
