// velkor-cli's poll loop and session against bvsim: one session keeps the port open through many
// commands, a bad line among them, and two poll loops that follow the validator through its
// power-up, an escrow returned, one stacked, a barcode coupon, a rejection and a power cycle,
// ended by "stop" and by Ctrl-C with their summaries; the text face writes the window's lines.
#include <gtest/gtest.h>

#include <signal.h>

#include "CliRig.h"

using namespace velkor::test;

namespace {

using CliPoll = CliOnSim;

bool IsEvent(const QJsonObject& r, const QString& key, const QString& value) {
  return r["type"].toString() == "event" && r[key].toVariant().toString() == value;
}

TEST_F(CliPoll, ASessionRunsCommandsPastABadLineAndFollowsTheValidatorThroughItsEvents) {
  CliProcess cli({"--json", "--port", "COM1", "session"});
  ASSERT_TRUE(cli.Next("schema"));

  cli.Send("identify");
  auto r = cli.Next("result");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["part_number"].toString(), "ZBV-700-USA");
  cli.Send("frobnicate --now");
  r = cli.Next("error");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["error"].toString(), "usage");
  EXPECT_EQ((*r)["line"].toString(), "frobnicate --now");
  cli.Send("enable --bills all --escrow 2,23");
  r = cli.Next("result");
  ASSERT_TRUE(r);
  EXPECT_EQ(Numbers((*r)["escrow"]), (std::vector<int>{2, 23}));
  cli.Send("bill-table");
  r = cli.Next("result");
  ASSERT_TRUE(r);
  const QJsonObject bill2 = (*r)["bills"].toArray()[2].toObject();
  EXPECT_EQ(bill2["value"].toString(), "50");
  EXPECT_EQ(bill2["country"].toString(), "USA");
  EXPECT_EQ(bill2["name"].toString(), "50-USA");
  cli.Send("status");
  r = cli.Next("result");
  ASSERT_TRUE(r);
  EXPECT_EQ(Numbers((*r)["enabled"]).size(), 24u);
  EXPECT_TRUE(Numbers((*r)["security"]).empty());

  // The loop resets the unit, reads identification and bill table while it initialises, enables
  // it with the masks the session set, and returns the bill in escrow.
  cli.Send("poll --follow --escrow return");
  ASSERT_TRUE(cli.Next([](const QJsonObject& e) { return IsEvent(e, "event", "reset"); }));
  ASSERT_TRUE(cli.Next([](const QJsonObject& e) { return IsEvent(e, "event", "identify"); }));
  ASSERT_TRUE(cli.Next([](const QJsonObject& e) { return IsEvent(e, "event", "bill-table"); }));
  ASSERT_TRUE(cli.Next([](const QJsonObject& e) { return IsEvent(e, "event", "enable"); }));
  ASSERT_TRUE(cli.Next([](const QJsonObject& e) { return IsEvent(e, "status_name", "idling"); }));
  sim.InsertBill(2);
  r = cli.Next([](const QJsonObject& e) { return IsEvent(e, "status_name", "escrow"); });
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["bill_type"].toInt(), 2);
  EXPECT_EQ((*r)["text"].toString(), "* Escrow - 50-USA");
  r = cli.Next([](const QJsonObject& e) { return IsEvent(e, "event", "return"); });
  ASSERT_TRUE(r);
  EXPECT_TRUE((*r)["ok"].toBool());
  r = cli.Next([](const QJsonObject& e) { return IsEvent(e, "status_name", "returned"); });
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["bill"].toString(), "50-USA");
  cli.Send("stop");
  r = cli.Next("summary");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["escrows"].toObject()["returned"].toInt(), 1);
  EXPECT_EQ((*r)["escrows"].toObject()["stacked"].toInt(), 0);
  EXPECT_EQ((*r)["events"].toObject()["escrow"].toInt(), 1);
  EXPECT_EQ((*r)["failures"].toInt(), 0);
  EXPECT_GT((*r)["polls"].toInt(), 5);
  EXPECT_EQ((*r)["exit"].toInt(), 0);

  // Stacked this time; a coupon is read at escrow and when it is stacked; a rejection; a power
  // cycle brings a Reset; Ctrl-C ends the loop after its pass, and the session with it.
  cli.Send("poll --follow --escrow stack");
  ASSERT_TRUE(cli.Next([](const QJsonObject& e) { return IsEvent(e, "status_name", "idling"); }));
  sim.InsertBill(2);
  ASSERT_TRUE(cli.Next([](const QJsonObject& e) { return IsEvent(e, "event", "stack"); }));
  r = cli.Next([](const QJsonObject& e) { return IsEvent(e, "status_name", "stacked"); });
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["text"].toString(), "* Stacked - 50-USA");
  sim.InsertCoupon("112233445566778899");
  r = cli.Next([](const QJsonObject& e) { return IsEvent(e, "event", "barcode read"); });
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["barcode"].toString(), "112233445566778899");
  ASSERT_TRUE(cli.Next([](const QJsonObject& e) { return IsEvent(e, "status_name", "stacked"); }));
  ASSERT_TRUE(cli.Next([](const QJsonObject& e) { return IsEvent(e, "event", "barcode read"); }));
  ASSERT_TRUE(cli.Next([](const QJsonObject& e) { return IsEvent(e, "status_name", "idling"); }));
  sim.RejectNextBill(0x68);
  sim.InsertBill(5);
  r = cli.Next([](const QJsonObject& e) { return IsEvent(e, "status_name", "rejecting"); });
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["reason"].toString(), "Inhibit");
  EXPECT_EQ((*r)["text"].toString(), "* Rejecting because of - Inhibit");
  ASSERT_TRUE(cli.Next([](const QJsonObject& e) { return IsEvent(e, "status_name", "idling"); }));
  sim.PowerCycle();
  ASSERT_TRUE(cli.Next([](const QJsonObject& e) { return IsEvent(e, "status_name", "power_up"); }));
  ASSERT_TRUE(cli.Next([](const QJsonObject& e) { return IsEvent(e, "event", "reset"); }));
  ASSERT_TRUE(cli.Next([](const QJsonObject& e) { return IsEvent(e, "status_name", "idling"); }));
  cli.Signal(SIGINT);
  r = cli.Next("summary");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["escrows"].toObject()["stacked"].toInt(), 2);
  EXPECT_EQ((*r)["events"].toObject()["rejecting"].toInt(), 1);
  EXPECT_EQ((*r)["stopped_by"].toString(), "SIGINT");
  EXPECT_EQ((*r)["exit"].toInt(), 130);
  EXPECT_EQ(cli.Finish(), 130);

  // Every Poll the loop sent was acknowledged, and the last one was answered before the end.
  qsizetype polls = 0;
  qsizetype acks = 0;
  for (const bvsim::Frame& f : sim.ReceivedFrames()) {
    polls += f.Command() == 0x33;
    acks += f.Command() == 0x00;
  }
  EXPECT_EQ(polls, acks);
}

// The text face: the window's log lines as they happen, an escrow returned, the summary on
// SIGTERM; --until ends a loop at a status.
TEST_F(CliPoll, TheTextFaceWritesTheWindowsLinesAndItsSummaryOnSigterm) {
  CliProcess cli({"--port", "COM1", "poll", "--follow", "--escrow-bills", "2"});
  ASSERT_TRUE(cli.WaitLine("* Idling"));
  sim.InsertBill(2);
  ASSERT_TRUE(cli.WaitLine("* Returned - 50-USA"));
  cli.Signal(SIGTERM);
  EXPECT_EQ(cli.Finish(), 143);
  const QStringList& out = cli.lines;
  const qsizetype escrow = out.indexOf("* Escrow - 50-USA");
  ASSERT_GE(escrow, 1);
  EXPECT_EQ(out.mid(escrow - 1, 4),
            (QStringList{"==================================", "* Escrow - 50-USA",
                         "==================================", "The Return-command is executed"}));
  EXPECT_TRUE(out.contains("The Reset-soft is executed successfully!"));
  EXPECT_TRUE(out.contains("Escrows: 0 stacked, 1 returned"));
  EXPECT_EQ(out.last(), "Stopped by SIGTERM");

  // --until: the loop ends at the first pass that reports it.
  const CliResult until = RunCli(
      {"--port", "COM1", "--json", "poll", "--follow", "--until", "idling", "--seconds", "60"});
  EXPECT_EQ(until.exit, 0) << until.err.toStdString();
  EXPECT_TRUE(until.Last("summary")["until_reached"].toBool());
}

}  // namespace
