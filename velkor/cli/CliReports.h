// What velkor-cli reports of an answer beyond the window's lines: the decoded fields by name for
// its JSON records, and the statistics block as the window's tree (indented text) or as nested
// objects. Every field comes from the console's own decoders.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <span>

#include "DeviceAnswers.h"
#include "StatusText.h"

namespace velkor::cli {

// A Poll answer: "status" (the code), "status_name", "sub" (null when the answer has none),
// "text" (its log line, null when it has none), and by the status "bill_type" with "bill",
// "reason" or "failure".
QJsonObject PollFields(const PollAnswer& answer, const BillNameTable& names);

// The fields of answers, by their commands.
QJsonObject StatusFields(std::span<const uint8_t> data);  // "enabled", "security"
QJsonObject IdentificationFields(std::span<const uint8_t> data);
QJsonObject BillTableFields(std::span<const uint8_t> data);  // "bills"
QJsonObject BarcodeFields(std::span<const uint8_t> data, int length);
QJsonObject Crc32Fields(std::span<const uint8_t> answer);
// A mask as the list of its bill types.
QJsonArray MaskList(std::span<const uint8_t> mask);

// The statistics block as the window's tree shows it: the five header lines, then each group with
// its counters and their nodes, two spaces deeper per level.
QStringList StatisticsTreeLines(std::span<const uint8_t> block);
// The same as nested objects: the header's fields by name and its lines, and "groups", each with
// its "name" and "counters"; a counter has its "name" and either "samples" or "denominations"
// (each with its "label" and "samples"); a sample has "sample" (1-20, or "current"), "value" and
// its "text" in the tree.
QJsonObject StatisticsFields(std::span<const uint8_t> block);

// The name a JSON record gives a status ("idling"), or its code in hexadecimal ("0x16").
QString StatusKey(uint8_t status);

}  // namespace velkor::cli
