#pragma once
// What the month's report reads from one note file, and the handler that
// collects it from a reader's SAX2 events (elements matched by local name
// and position, as the audit matches them).
#include <libxml/xmlstring.h>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/series.hpp"
#include "report/report_money.hpp"
#include "sys/failure.hpp"
#include "sys/path.hpp"

namespace conferexml {

// The values of total/ICMSTot the report sums, in the order it shows them.
enum class ReportTotal : std::uint8_t {
    vNF,
    vProd,
    vDesc,
    vFrete,
    vSeg,
    vOutro,
    vBC,
    vICMS,
    vST,  // read from vICMSST where the note names it so
    vIPI,
    vPIS,
    vCOFINS,
    vTotTrib,
};
inline constexpr std::size_t kReportTotalCount = 13;
// Element names of the totals in that order (also the JSON keys).
inline constexpr std::array<std::string_view, kReportTotalCount> kReportTotalNames = {
    "vNF",   "vProd", "vDesc", "vFrete", "vSeg",    "vOutro",  "vBC",
    "vICMS", "vST",   "vIPI",  "vPIS",   "vCOFINS", "vTotTrib"};
using ReportTotals = std::array<Cents, kReportTotalCount>;

inline Cents& total_of(ReportTotals& totals, ReportTotal which) {
    return totals[static_cast<std::size_t>(which)];
}
inline Cents total_of(const ReportTotals& totals, ReportTotal which) {
    return totals[static_cast<std::size_t>(which)];
}

struct ReportDate {
    int year = 0;
    int month = 0;
    int day = 0;
    auto operator<=>(const ReportDate&) const = default;
};

// The date of a dhEmi ("2026-11-05T10:20:30-03:00", the issuer's own date)
// or dEmi ("2026-11-05"); nullopt when the text is no such date.
std::optional<ReportDate> parse_report_date(std::string_view text);

// One det: its CFOP, prod values and the ICMS base and value of whichever
// ICMS group it has (0 when the group has none).
struct ReportItem {
    std::string cfop;
    Cents vprod = 0;
    Cents vdesc = 0;
    Cents vbc = 0;
    Cents vicms = 0;
};

// One pag/detPag.
struct ReportPayment {
    std::string tpag;
    Cents vpag = 0;
};

struct ReportNote {
    fs::path path;                               // set by whoever read the file
    std::string issuer;                          // emit/CNPJ, else emit/CPF; "" when neither
    std::string name;                            // emit/xNome
    std::string model;                           // ide/mod
    Serie serie;                                 // ide/serie
    std::optional<std::string> number;           // ide/nNF
    std::optional<std::string> key;              // infNFe/@Id, else protNFe/infProt/chNFe
    std::optional<ReportDate> date;              // ide/dhEmi, else ide/dEmi
    std::optional<std::string> environment;      // ide/tpAmb
    std::optional<std::string> protocol_status;  // protNFe/infProt/cStat
    ReportTotals totals{};                       // absent values count 0
    std::vector<ReportItem> items;
    std::vector<ReportPayment> payments;
};

// What one file gives the report: the note, when it is one (root NFe or
// nfeProc), and the key of every registered cancellation it holds.
struct ReportFileFacts {
    std::optional<ReportNote> note;
    std::vector<std::string> cancelled_keys;
};

// A note the report cannot use: without total/ICMSTot or vNF, with a
// value that is no amount of money or has more than two decimals, with an
// emission date that is no date, or with a text longer than
// kReportTextLimit.
struct ReportReadError : Failure {
    using Failure::Failure;
};

inline constexpr std::size_t kReportTextLimit = 4096;

// Collects one file's ReportFileFacts from the SAX2 events of a reader
// (libxml2's, or the plain reader's with the same arguments). Text may come
// in any number of pieces. The handler never throws from an event: a
// problem is kept, failed() tells the reader it may stop, and take()
// reports it.
class ReportNoteHandler {
  public:
    ReportNoteHandler();

    // A new read of a file begins (again, when a first reader gave way to
    // another): everything collected so far is dropped.
    void start_over();
    void on_start(const xmlChar* localname, const xmlChar* prefix, const xmlChar* URI,
                  int nb_namespaces, const xmlChar** namespaces, int nb_attributes,
                  int nb_defaulted, const xmlChar** attributes);
    void on_end(const xmlChar* localname, const xmlChar* prefix, const xmlChar* URI);
    void on_characters(const xmlChar* ch, int len);

    bool failed() const { return !error_.empty(); }
    // Why, once failed().
    const std::string& error() const { return error_; }

    // The events with the shared file reader's signatures (XmlFileHandler),
    // `user` being the handler: one call per event, no adapter between.
    static void sax_start_over(void* user);
    static void sax_start(void* user, const xmlChar* localname, const xmlChar* prefix,
                          const xmlChar* URI, int nb_namespaces, const xmlChar** namespaces,
                          int nb_attributes, const xmlChar** attributes);
    static void sax_end(void* user, const xmlChar* localname, const xmlChar* prefix,
                        const xmlChar* URI);
    static void sax_characters(void* user, const xmlChar* ch, int len);
    // Called once with the message when a problem is found while reading, so
    // that the reader can refuse the file there.
    void on_failure(void (*refuse)(void* context, const std::string& message), void* context) {
        refuse_ = refuse;
        refuse_context_ = context;
    }
    // The facts of the file read since start_over(); throws ReportReadError
    // for a note the report cannot use. The handler must start over before
    // the next file.
    ReportFileFacts take();

  private:
    using Name = std::uint8_t;  // an element name the handler knows, or 0
    struct ItemFacts {
        std::optional<std::string> cfop;
        std::optional<Cents> vprod, vdesc, vbc, vicms;
    };
    struct PaymentFacts {
        std::optional<std::string> tpag;
        std::optional<Cents> vpag;
    };
    struct EventFacts {
        std::optional<std::string> type, status, key;
    };
    // Where the text being read goes: a text or an amount, and what to call
    // it in a message.
    struct Slot {
        Slot() = default;
        explicit Slot(std::optional<std::string>* text_target) : text(text_target) {}
        Slot(std::optional<Cents>* money_target, std::string_view name, const char* word = nullptr,
             std::size_t number = 0)
            : money(money_target), field(name), ordinal_word(word), ordinal(number) {}

        std::optional<std::string>* text = nullptr;
        std::optional<Cents>* money = nullptr;
        std::string_view field;
        const char* ordinal_word = nullptr;  // "item", "pagamento"
        std::size_t ordinal = 0;
    };

    Name at(std::size_t index) const;
    Slot slot_for(Name name, std::size_t index);
    void take_id(int nb_attributes, const xmlChar** attributes);
    void store(const Slot& slot, std::string_view text);
    void judge_event();
    void fail(std::string message);

    std::vector<Name> names_;  // the open elements, root first
    bool is_note_ = false;
    bool infnfe_seen_ = false;
    bool in_infnfe_ = false;
    std::size_t base_ = 0;  // index of infNFe in names_

    std::optional<std::string> cnpj_, cpf_, xnome_, model_, serie_, number_, dhemi_, demi_,
        environment_, id_key_, protocol_key_, protocol_status_;
    bool has_icmstot_ = false;
    std::array<std::optional<Cents>, kReportTotalCount> totals_;
    std::optional<Cents> vicmsst_;
    std::vector<ItemFacts> items_;
    std::vector<PaymentFacts> payments_;
    EventFacts event_;
    std::vector<std::string> cancelled_keys_;

    Slot capture_;
    bool capturing_ = false;
    bool capture_open_ = false;  // no child has started yet
    std::size_t capture_depth_ = 0;
    std::string text_;

    std::string error_;
    void (*refuse_)(void*, const std::string&) = nullptr;
    void* refuse_context_ = nullptr;
};

}  // namespace conferexml
