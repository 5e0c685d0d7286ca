// Velkup Station's plain parts where a slip would go unseen in the window: the image's CRC-32
// (the operator compares it with the work order), a file touched but unchanged against one
// rewritten during a run, and remembered ports whose targets hold commas.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <fstream>

#include "HexWriter.h"
#include "StationImage.h"
#include "StationSettings.h"
#include "VelkupTestSupport.h"

using namespace velkup;

TEST(StationImage, SumsAreThoseOfTheFileAndAChangeOnDiskIsAChangeOfItsBytes) {
  // The CRC-32 check value, whole and fed in pieces as a file is read.
  const char* digits = "123456789";
  EXPECT_EQ(Crc32(digits, 9), 0xCBF43926u);
  EXPECT_EQ(Crc32(digits + 4, 5, Crc32(digits, 4)), 0xCBF43926u);

  QTemporaryDir dir;
  const QString file = dir.filePath("image.vkf");
  const std::string text = zelnet::test::HexImage(0xB000, 0xB400);
  std::ofstream(file.toStdString()) << text;
  TStationImage image;
  QString message;
  ASSERT_TRUE(LoadStationImage(file, image, message)) << message.toStdString();
  EXPECT_EQ(image.crc32, Crc32(text.data(), text.size()));
  EXPECT_EQ(SumsText(image).toStdString(),
            ("SHA-256 " + image.run.sha256.left(16) + "  CRC32 " +
             QString::number(image.crc32, 16).toUpper().rightJustified(8, '0'))
                .toStdString());
  EXPECT_FALSE(ChangedOnDisk(image));

  // Written again with the same bytes (a later time): not a change.
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  f.setFileTime(image.modified.addSecs(5), QFileDevice::FileModificationTime);
  f.close();
  EXPECT_FALSE(ChangedOnDisk(image));
  // One byte else, the same size: a change; gone: a change.
  std::string other = text;
  other[other.size() - 4] = other[other.size() - 4] == 'F' ? 'E' : 'F';
  std::ofstream(file.toStdString()) << other;
  EXPECT_TRUE(ChangedOnDisk(image));
  QFile::remove(file);
  EXPECT_TRUE(ChangedOnDisk(image));
  // A damaged file leaves the image as it was, and says why.
  std::ofstream(file.toStdString()) << "not hex\n";
  EXPECT_FALSE(LoadStationImage(file, image, message));
  EXPECT_TRUE(message.contains("line 1")) << message.toStdString();
  EXPECT_EQ(image.crc32, Crc32(text.data(), text.size()));
}

TEST(StationSettings, RememberedPortsComeBackWholeAndPresetsAreNotWritten) {
  test::TempSettings settings;
  TBatchOptions o;
  o.imageFile = "/srv/fw/a,b.vkf";
  o.bvTypeIndex = 0;
  o.baud = 9600;
  o.images = {false, true, true};
  o.ports = {"COM2", "gensio:telnet(rfc2217),tcp,bench3,3001", "rfc2217://bench1:3000"};
  QString error;
  ASSERT_TRUE(TStationSettings::Write(o, {"baud"}, error)) << error.toStdString();
  QStringList errors;
  const TBatchOptions back = TStationSettings::Read(errors);
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  EXPECT_EQ(back.ports, o.ports);
  EXPECT_EQ(back.imageFile, o.imageFile);
  EXPECT_EQ(back.bvTypeIndex, 0);
  EXPECT_EQ(back.images, o.images);
  EXPECT_EQ(back.baud, 19200u);  // preset by a launcher: left out
  EXPECT_FALSE(back.given.contains("baud"));
}
