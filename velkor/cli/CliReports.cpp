/*
 * Turns the console's decoded answers into the named fields of JSON records, and the statistics
 * block into text lines or nested objects. Text that comes from the validator is read as Latin-1,
 * one char per byte, while the decoders' captions and labels are read as UTF-8. `PollFields` adds
 * fields that depend on the status code. The statistics block is decoded again for each output
 * form. `StatisticsTreeLines` indents groups, counters and nodes by two spaces per level, and
 * `StatisticsFields` nests the same data.
 */
#include "CliReports.h"

#include <QJsonArray>
#include <string>
#include <string_view>

#include "StatDecode.h"

namespace velkor::cli {

namespace {

// Texts from the validator are Latin-1 (one char per byte); the statistics decoder's are UTF-8.
QString Latin1(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}
QString Utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "* Stack Motor Failure" -> "Stack Motor Failure".
QString Unstarred(const std::string& line) {
  // `rfind(..., 0) == 0` is a prefix test: only a leading "* " is removed, and a line without it
  // passes through unchanged.
  return Latin1(line.rfind("* ", 0) == 0 ? line.substr(2) : line);
}

QJsonObject SampleObject(const TStatNode& node) {
  // The sample is the string "current" for the current sample, otherwise its number.
  return {{QStringLiteral("sample"), node.Sample == TStatNode::kCurrentSample
                                         ? QJsonValue(QStringLiteral("current"))
                                         : QJsonValue(node.Sample)},
          {QStringLiteral("value"), static_cast<qint64>(node.Value)},
          {QStringLiteral("text"), Utf8(node.Text)}};
}

QJsonArray Samples(std::span<const TStatNode> nodes) {
  QJsonArray samples;
  for (const TStatNode& node : nodes) samples.append(SampleObject(node));
  return samples;
}

// Depth-first: each node is listed before its children, which are two spaces deeper.
// `StatisticsTreeLines` starts at depth 2 because group captions sit at 0 and counter captions at
// 2 spaces.
void AddTree(QStringList& lines, std::span<const TStatNode> nodes, int depth) {
  for (const TStatNode& node : nodes) {
    lines << QString(2 * depth, QLatin1Char(' ')) + Utf8(node.Text);
    AddTree(lines, node.Children, depth + 1);
  }
}

}  // namespace

QString StatusKey(uint8_t status) {
  // A known status gives its name; otherwise uppercase hex padded to two digits, e.g. 22 gives
  // "0x16" and 5 gives "0x05".
  if (const auto name = StatusName(status)) return Utf8(*name);
  return QStringLiteral("0x") +
         QString::number(status, 16).rightJustified(2, QLatin1Char('0')).toUpper();
}

QJsonArray MaskList(std::span<const uint8_t> mask) {
  QJsonArray types;
  // The mask's bill types in the order `MaskBillTypes` gives them.
  for (const int k : MaskBillTypes(mask, 0)) types.append(k);
  return types;
}

QJsonObject PollFields(const PollAnswer& answer, const BillNameTable& names) {
  const uint8_t s = answer.status;
  const std::optional<std::string> line = StatusText(s, answer.sub, names);
  QJsonObject fields{
      {QStringLiteral("status"), s},
      {QStringLiteral("status_name"), StatusKey(s)},
      {QStringLiteral("sub"), answer.sub == kNoSubCode ? QJsonValue() : QJsonValue(answer.sub)},
      {QStringLiteral("text"), line ? QJsonValue(Latin1(*line)) : QJsonValue()},
  };
  // For these three statuses the sub code is the bill type. "bill" is an empty string when that
  // type lies beyond the name table.
  if (s == kStatusEscrow || s == kStatusStacked || s == kStatusReturned) {
    fields.insert(QStringLiteral("bill_type"), answer.sub);
    fields.insert(QStringLiteral("bill"),
                  answer.sub < names.size() ? Latin1(names[answer.sub]) : QString());
  } else if (s == kStatusRejecting) {
    // The sub code holds the reject reason; "reason" is null when `RejectReasonWord` knows no word
    // for it.
    const auto reason = RejectReasonWord(answer.sub);
    fields.insert(QStringLiteral("reason"),
                  reason ? QJsonValue(Latin1(std::string(*reason))) : QJsonValue());
  } else if (s == kStatusFailure) {
    // The failure text loses its "* " prefix; it is null when the code has no text.
    const auto failure = FailureText(answer.sub);
    fields.insert(QStringLiteral("failure"),
                  failure ? QJsonValue(Unstarred(*failure)) : QJsonValue());
  }
  return fields;
}

QJsonObject StatusFields(std::span<const uint8_t> data) {
  // The first three data bytes are the enabled mask, the next three the security mask.
  const uint8_t enabled[3] = {DataByte(data, 0), DataByte(data, 1), DataByte(data, 2)};
  const uint8_t security[3] = {DataByte(data, 3), DataByte(data, 4), DataByte(data, 5)};
  return {{QStringLiteral("enabled"), MaskList(enabled)},
          {QStringLiteral("security"), MaskList(security)}};
}

QJsonObject IdentificationFields(std::span<const uint8_t> data) {
  const Identification id = DecodeIdentification(data);
  // Seven bytes are more than a JSON number keeps exactly: decimal digits in a string.
  return {{QStringLiteral("part_number"), Latin1(id.partNumber)},
          {QStringLiteral("serial_number"), Latin1(id.serialNumber)},
          {QStringLiteral("asset_number"), QString::number(id.assetNumber)}};
}

QJsonObject BillTableFields(std::span<const uint8_t> data) {
  QJsonArray bills;
  const auto entries = DecodeBillTable(data);
  // A bill's "type" is its index in the decoded table.
  for (size_t k = 0; k < entries.size(); ++k) {
    bills.append(QJsonObject{{QStringLiteral("type"), static_cast<int>(k)},
                             {QStringLiteral("value"), Latin1(entries[k].value)},
                             {QStringLiteral("country"), Latin1(entries[k].country)},
                             {QStringLiteral("name"), Latin1(entries[k].name)}});
  }
  return {{QStringLiteral("bills"), bills}};
}

QJsonObject BarcodeFields(std::span<const uint8_t> data, int length) {
  return {{QStringLiteral("barcode"), Latin1(BarcodeText(data, length))},
          {QStringLiteral("length"), length}};
}

QJsonObject Crc32Fields(std::span<const uint8_t> answer) {
  // A shorter answer carries no value.
  if (answer.size() < kCrc32AnswerSize) return {{QStringLiteral("crc32"), QJsonValue()}};
  return {{QStringLiteral("crc32"), Latin1(Crc32Hex(answer))}};
}

QStringList StatisticsTreeLines(std::span<const uint8_t> block) {
  const TStatisticsTree tree = DecodeStatistics(block);
  QStringList lines;
  for (const std::string& header : tree.Header) lines << Utf8(header);
  // Only counters that have a caption are listed; `c` is bounded by both the decoded counters and
  // the captions.
  for (size_t g = 0; g < tree.Groups.size(); ++g) {
    lines << Utf8(kStatGroupCaptions[g]);
    for (size_t c = 0; c < tree.Groups[g].size() && c < kStatCounterCaptions[g].size(); ++c) {
      lines << QStringLiteral("  ") + Utf8(kStatCounterCaptions[g][c]);
      AddTree(lines, tree.Groups[g][c], 2);
    }
  }
  return lines;
}

QJsonObject StatisticsFields(std::span<const uint8_t> block) {
  // The block is decoded twice: once for the header fields, once for the tree of lines and nodes.
  const TStatHeader header = DecodeStatHeader(block);
  const TStatisticsTree tree = DecodeStatistics(block);
  QJsonArray headerLines;
  for (const std::string& line : tree.Header) headerLines.append(Utf8(line));
  QJsonArray groups;
  for (size_t g = 0; g < tree.Groups.size(); ++g) {
    QJsonArray counters;
    for (size_t c = 0; c < tree.Groups[g].size() && c < kStatCounterCaptions[g].size(); ++c) {
      const std::span<const TStatNode> nodes = tree.Groups[g][c];
      QJsonObject counter{{QStringLiteral("name"), Utf8(kStatCounterCaptions[g][c])}};
      // Per-denomination counters hold one label per denomination, each with its samples.
      const bool labelled = !nodes.empty() && nodes.front().Sample == TStatNode::kLabel;
      if (labelled || nodes.empty()) {
        QJsonArray denominations;
        // Each top-level node is taken as a denomination label, and its children are that
        // denomination's samples.
        for (const TStatNode& label : nodes) {
          denominations.append(QJsonObject{{QStringLiteral("label"), Utf8(label.Text)},
                                           {QStringLiteral("samples"), Samples(label.Children)}});
        }
        counter.insert(QStringLiteral("denominations"), denominations);
      } else {
        counter.insert(QStringLiteral("samples"), Samples(nodes));
      }
      counters.append(counter);
    }
    groups.append(QJsonObject{{QStringLiteral("name"), Utf8(kStatGroupCaptions[g])},
                              {QStringLiteral("counters"), counters}});
  }
  // The decoded header's fields by name, followed by the tree's header lines and the groups.
  return {{QStringLiteral("country_code"), Utf8(header.Country)},
          {QStringLiteral("denominations"), static_cast<int>(header.Denominations)},
          {QStringLiteral("type"), static_cast<int>(header.Type)},
          {QStringLiteral("last_cleared"), Utf8(header.Cleared)},
          {QStringLiteral("serial_number"), Utf8(header.Serial)},
          {QStringLiteral("header"), headerLines},
          {QStringLiteral("groups"), groups}};
}

}  // namespace velkor::cli
