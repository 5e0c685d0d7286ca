// velkor-cli reaches a validator on another machine: bvsim's pty served by ser2net over RFC 2217
// on 127.0.0.1, named by its target on --port. Skipped without ser2net.
#include <gtest/gtest.h>

#include "CliRig.h"
#include "Ser2netRig.h"

using namespace velkor::test;
using zelnet::test::Ser2net;

TEST(CliNetwork, CommandsCrossRfc2217AtTheChosenBaudRate) {
  if (!Ser2net::Available()) GTEST_SKIP() << "ser2net, socat or openssl is not installed";
  bvsim::Simulator sim;
  ASSERT_TRUE(sim.Start()) << sim.LastError();
  Ser2net chain;
  const int i = chain.Add(sim.SlavePath(), Ser2net::Kind::Rfc2217, "9600n81");
  QString error;
  ASSERT_TRUE(chain.Start(error)) << error.toStdString();
  const QString target = chain.TargetText(i);

  const CliResult id = RunCli({"--port", target, "--baud", "19200", "--json", "identify"});
  EXPECT_EQ(id.exit, 0) << id.err.toStdString();
  EXPECT_EQ(id.Last("result")["serial_number"].toString(), "K21A00004711");
  const std::vector<bvsim::Frame> frames = sim.ReceivedFrames();
  EXPECT_EQ(Frames(frames), (QStringList{"02 03 06 37 FE C7"}));
  // ser2net sets the pty back once the client has gone: the rate that counts is the frame's.
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().baud, 19200u);

  // A server that refuses: no validator (3), with the port library's reason.
  chain.Stop();
  const CliResult refused = RunCli({"--port", target, "status"});
  EXPECT_EQ(refused.exit, 3);
  EXPECT_TRUE(refused.err.contains("connection refused")) << refused.err.toStdString();
}
