/*
 * Turns a validator status byte and its sub-code into a log line or a script name by searching
 * constant tables keyed by code. StatusText and StatusName check the rejecting and failure codes
 * first, because those take their text from the sub-code rather than from a row of their own. Bill
 * events come next and append the bill type's name; plain status lines come last. A code found in
 * no table gives an empty optional, never a fallback text.
 */
#include "StatusText.h"

namespace velkor {

namespace {

// One table entry. The reject and failure tables leave name null, and StatusName never reads those
// two tables.
struct Row {
  uint8_t code;
  const char* text;
  const char* name = nullptr;  // the status's name for scripts
};

// Linear scan that returns the first row with the code, or null when there is none.
template <size_t N>
const Row* FindRow(const Row (&rows)[N], uint8_t code) {
  for (const Row& row : rows) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

template <size_t N>
const char* Find(const Row (&rows)[N], uint8_t code) {
  const Row* row = FindRow(rows, code);
  return row ? row->text : nullptr;
}

// There is no row for 0x1C or 0x47: StatusText and StatusName handle rejecting and failure before
// any lookup.
constexpr Row kStatusLines[] = {
    {0x10, "* Power Up", "power_up"},
    {0x11, "* Power Up with Bill in Acceptor", "power_up_bill_in_acceptor"},
    {0x12, "* Power Up with Bill in Stacker", "power_up_bill_in_stacker"},
    {0x13, "* Initialize", "initialize"},
    {0x14, "* Idling", "idling"},
    {0x15, "* Accepting", "accepting"},
    {0x17, "* Stacking", "stacking"},
    {0x18, "* Returning", "returning"},
    {0x19, "* Unit Disabled", "unit_disabled"},
    {0x1A, "* Holding", "holding"},
    {0x1B, "* Device is busy", "busy"},
    {0x41, "* Stacker Full", "stacker_full"},
    {0x42, "* Cash Box out of position", "cash_box_out"},
    {0x43, "* Acceptor Jammed", "acceptor_jammed"},
    {0x44, "* Stacker Jammed", "stacker_jammed"},
    {0x45, "* Cheated", "cheated"},
    {0x46, "* Pause", "pause"},
};

// The texts end in "- " so the bill type's name can be appended directly; for example, status 0x81
// with sub-code 3 gives "* Stacked - " followed by names[3].
constexpr Row kBillEvents[] = {
    {kStatusEscrow, "* Escrow - ", "escrow"},
    {kStatusStacked, "* Stacked - ", "stacked"},
    {kStatusReturned, "* Returned - ", "returned"},
};

// These are bare words without "* ": RejectReasonText adds its own prefix, and RejectReasonWord
// hands the word out as it is.
constexpr Row kRejectReasons[] = {
    {0x60, "Insertion"},       {0x61, "Magnetic"},       {0x62, "Remained"},
    {0x63, "Multiplying"},     {0x64, "Conveying"},      {0x65, "Identification"},
    {0x66, "Verification"},    {0x67, "Optic"},          {0x68, "Inhibit"},
    {0x69, "Capacity"},        {0x6A, "Operation"},      {0x6B, "Stack"},
    {0x6C, "Length"},          {0x92, "Unknown bill"},   {0x93, "Char Length Error"},
    {0x94, "Start bit error"}, {0x95, "Stop bit error"},
};

constexpr Row kFailureLines[] = {
    {0x50, "* Stack Motor Failure"},        {0x51, "* Transport Motor Speed Failure"},
    {0x52, "* Transport Motor Failure"},    {0x53, "* Aligning Motor Failure"},
    {0x54, "* Initial Box Status Failure"}, {0x55, "* Optic Canal Failure"},
    {0x56, "* Magnetic Canal Failure"},     {0x5F, "* Capacitace Canal Failure"},
};

}  // namespace

std::optional<std::string> StatusText(uint8_t status, uint8_t sub, const BillNameTable& names) {
  // A sub-code without a row makes the whole status give nullopt, not a generic rejecting or
  // failure line.
  if (status == kStatusRejecting) return RejectReasonText(sub);
  if (status == kStatusFailure) return FailureText(sub);
  if (const char* event = Find(kBillEvents, status)) {
    std::string line = event;
    // A sub-code of 24 or more, kNoSubCode 0xFF included, appends nothing, so the line ends after
    // "- ".
    if (sub < names.size()) line += names[sub];
    return line;
  }
  if (const char* text = Find(kStatusLines, status)) return std::string(text);
  return std::nullopt;
}

std::optional<std::string_view> StatusName(uint8_t status) {
  if (status == kStatusRejecting) return "rejecting";
  if (status == kStatusFailure) return "failure";
  // This searches the same two tables as StatusText, so every code with a name can also be given a
  // line.
  const Row* row = FindRow(kBillEvents, status);
  if (!row) row = FindRow(kStatusLines, status);
  if (!row) return std::nullopt;
  return row->name;
}

std::optional<std::string_view> RejectReasonWord(uint8_t code) {
  const char* word = Find(kRejectReasons, code);
  if (!word) return std::nullopt;
  return word;
}

std::optional<std::string> RejectReasonText(uint8_t code) {
  const std::optional<std::string_view> word = RejectReasonWord(code);
  if (!word) return std::nullopt;
  // For example, code 0x61 gives "* Rejecting because of - Magnetic".
  return "* Rejecting because of - " + std::string(*word);
}

std::optional<std::string> FailureText(uint8_t code) {
  const char* text = Find(kFailureLines, code);
  if (!text) return std::nullopt;
  return std::string(text);
}

}  // namespace velkor
