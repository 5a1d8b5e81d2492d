/*
 * Turns a stream of element events into the facts of one note file, without building a tree. A
 * stack of name codes, pushed on each start and popped on each end, gives the position that
 * decides where a value belongs. A start event may open a capture, character events fill its
 * buffer, and the matching end event converts the buffer and stores it. Events must come between
 * start_over() and take(), because take() moves collected values out. Once a problem is kept,
 * later events are ignored until the next start_over().
 */
#include "report/report_note.hpp"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "report/report_note_names.hpp"
#include "sys/text.hpp"

namespace conferexml {

using namespace report_names;

namespace {

// Plain ASCII comparison, so the locale plays no part; an empty text counts as not digits.
bool all_digits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return !s.empty();
}

// Checks nothing itself: the caller must have made sure that both positions exist and hold digits.
int two_digits(std::string_view s, std::size_t at) {
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

}  // namespace

// Only the first ten characters decide the date; after a 'T' the time and offset are neither
// checked nor applied, so the day is never shifted to another zone.
std::optional<ReportDate> parse_report_date(std::string_view text) {
    const std::string_view s = trim_blanks(text);
    // The length test must stay first, since it keeps the indexing of s[4], s[7] and s[10] in
    // range.
    if (s.size() < 10 || (s.size() > 10 && s[10] != 'T') || s[4] != '-' || s[7] != '-' ||
        !all_digits(s.substr(0, 4)) || !all_digits(s.substr(5, 2)) || !all_digits(s.substr(8, 2))) {
        return std::nullopt;
    }
    // The year is read as two pairs: "2026" gives 20 * 100 + 26.
    ReportDate d{two_digits(s, 0) * 100 + two_digits(s, 2), two_digits(s, 5), two_digits(s, 8)};
    // February is listed with 29 days and lowered to 28 in common years. The month is
    // range-checked before it indexes this table.
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // By this rule 2000 and 2024 are leap years, 1900 and 2100 are not.
    const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    // Spreadsheets count dates from 1900.
    if (d.year < 1900 || d.month < 1 || d.month > 12 || d.day < 1 ||
        d.day > (d.month == 2 && !leap ? 28 : kDays[d.month - 1])) {
        return std::nullopt;
    }
    return d;
}

ReportNoteHandler::ReportNoteHandler() {
    names_.reserve(64);
    text_.reserve(256);
}

// An index past the open elements gives `other`, so position tests may ask for any depth without
// checking the stack first.
std::uint8_t ReportNoteHandler::at(std::size_t index) const {
    return index < names_.size() ? names_[index] : Name{other};
}

// Drops everything tied to a file but keeps the refusal callback, which is set once for the
// handler's life. A new per-file member must be reset here, or its value would leak into the next
// file.
void ReportNoteHandler::start_over() {
    names_.clear();
    is_note_ = infnfe_seen_ = in_infnfe_ = false;
    base_ = 0;
    for (auto* field : {&cnpj_, &cpf_, &xnome_, &model_, &serie_, &number_, &dhemi_, &demi_,
                        &environment_, &id_key_, &protocol_key_, &protocol_status_}) {
        field->reset();
    }
    has_icmstot_ = false;
    totals_.fill(std::nullopt);
    vicmsst_.reset();
    items_.clear();
    payments_.clear();
    event_ = {};
    cancelled_keys_.clear();
    capture_ = {};
    capturing_ = capture_open_ = false;
    capture_depth_ = 0;
    text_.clear();
    error_.clear();
}

// Where the text of the element at `index` (just opened) goes; a slot with
// no target when nowhere.
ReportNoteHandler::Slot ReportNoteHandler::slot_for(Name name, std::size_t index) {
    // Any registered event response, wherever it stands.
    if (index >= 2 && at(index - 1) == infEvento && at(index - 2) == retEvento) {
        switch (name) {
            case tpEvento:
                return Slot(&event_.type);
            case cStat:
                return Slot(&event_.status);
            case chNFe:
                return Slot(&event_.key);
            default:
                return {};
        }
    }
    // The event branch above works under any root; everything below is read from notes only.
    if (!is_note_) {
        return {};
    }
    if (index == 3 && at(0) == nfeProc && at(1) == protNFe && at(2) == infProt) {
        switch (name) {
            case cStat:
                return Slot(&protocol_status_);
            case chNFe:
                return Slot(&protocol_key_);
            default:
                return {};
        }
    }
    // Index base_ + 1 is a group such as emit or det, which holds no value itself; past this test,
    // at(base_ + 1) is an ancestor of the element.
    if (!in_infnfe_ || index <= base_ + 1) {
        return {};
    }
    const Name group = at(base_ + 1);
    // Depth below infNFe: in nfeProc/NFe/infNFe/emit/CNPJ, base_ is 2 and CNPJ has index 4, so
    // level is 2.
    const std::size_t level = index - base_;
    if (level == 2 && group == emit) {
        switch (name) {
            case CNPJ:
                return Slot(&cnpj_);
            case CPF:
                return Slot(&cpf_);
            case xNome:
                return Slot(&xnome_);
            default:
                return {};
        }
    }
    if (level == 2 && group == ide) {
        switch (name) {
            case mod:
                return Slot(&model_);
            case serie:
                return Slot(&serie_);
            case nNF:
                return Slot(&number_);
            case dhEmi:
                return Slot(&dhemi_);
            case dEmi:
                return Slot(&demi_);
            case tpAmb:
                return Slot(&environment_);
            default:
                return {};
        }
    }
    const Name part = at(base_ + 2);
    if (level == 3 && group == total && part == ICMSTot) {
        // Kept apart from vST so that take() can prefer vST whichever of the two comes first.
        if (name == vICMSST) {
            return Slot(&vicmsst_, "vICMSST");
        }
        if (const auto which = total_named(name)) {
            // The enum value indexes both totals_ and kReportTotalNames, so the two must keep the
            // same order.
            const auto i = static_cast<std::size_t>(*which);
            return Slot(&totals_[i], kReportTotalNames[i]);
        }
        return {};
    }
    if (level == 3 && group == det && part == prod) {
        // on_start() has already added the entry for the open det, so back() exists and is that
        // item. The slot's pointer into items_ stays valid because this element closes before
        // another det can open and grow the vector.
        ItemFacts& item = items_.back();
        const std::size_t n = items_.size();
        switch (name) {
            case CFOP:
                return Slot(&item.cfop);
            case vProd:
                return Slot(&item.vprod, "vProd", "item", n);
            case vDesc:
                return Slot(&item.vdesc, "vDesc", "item", n);
            default:
                return {};
        }
    }
    // det/imposto/ICMS/<the item's ICMS group>/vBC and vICMS.
    if (level == 5 && group == det && part == imposto && at(base_ + 3) == ICMS) {
        // The element at level 4 is not compared with any name, so every ICMS group is accepted;
        // with several groups in one item, the first vBC and the first vICMS win.
        ItemFacts& item = items_.back();
        const std::size_t n = items_.size();
        switch (name) {
            case vBC:
                return Slot(&item.vbc, "vBC", "item", n);
            case vICMS:
                return Slot(&item.vicms, "vICMS", "item", n);
            default:
                return {};
        }
    }
    if (level == 3 && group == pag && part == detPag) {
        PaymentFacts& payment = payments_.back();
        switch (name) {
            case tPag:
                return Slot(&payment.tpag);
            case vPag:
                return Slot(&payment.vpag, "vPag", "pagamento", payments_.size());
            default:
                return {};
        }
    }
    return {};
}

// SAX2 passes five pointers per attribute: local name, prefix, URI, value start and value end. The
// value is not zero-terminated, so its length comes from the last two.
void ReportNoteHandler::take_id(int nb_attributes, const xmlChar** attributes) {
    for (int i = 0; i < nb_attributes; ++i) {
        const xmlChar** a = attributes + 5 * i;
        // An Id with a namespace prefix is another attribute and is skipped.
        if (a[1] != nullptr || std::strcmp(reinterpret_cast<const char*>(a[0]), "Id") != 0) {
            continue;
        }
        const std::string_view value(reinterpret_cast<const char*>(a[3]),
                                     static_cast<std::size_t>(a[4] - a[3]));
        // "NFe" and the 44 digits of the key; anything else gives no key.
        if (value.size() == 47 && value.substr(0, 3) == "NFe" && all_digits(value.substr(3))) {
            id_key_ = std::string(value.substr(3));
        }
        // The search ends at the first unprefixed Id even when it was malformed; take() then falls
        // back to the protocol's key.
        return;
    }
}

// The order matters: the name is pushed first, then the entries for det and detPag are created,
// and only then does slot_for() point into them.
void ReportNoteHandler::on_start(const xmlChar* localname, const xmlChar*, const xmlChar*, int,
                                 const xmlChar**, int nb_attributes, int,
                                 const xmlChar** attributes) {
    if (failed()) {
        return;
    }
    // A child ends its parent's own text.
    capture_open_ = false;
    const auto name = static_cast<Name>(lookup(localname));
    // Unknown names are pushed too; otherwise on_end() would pop the wrong element and every depth
    // would be off.
    names_.push_back(name);
    const std::size_t i = names_.size() - 1;
    if (i == 0) {
        is_note_ = name == nfeProc || name == NFe;
    }
    if (name == other) {
        return;
    }
    // Clears the previous event, so that a response lacking a value cannot borrow it from the one
    // before.
    if (name == infEvento && i >= 1 && at(i - 1) == retEvento) {
        event_ = {};
    }
    // NFe/infNFe, under nfeProc or as the root's child; the first only.
    if (name == infNFe && is_note_ && !infnfe_seen_ &&
        ((i == 1 && at(0) == NFe) || (i == 2 && at(0) == nfeProc && at(1) == NFe))) {
        infnfe_seen_ = in_infnfe_ = true;
        base_ = i;
        take_id(nb_attributes, attributes);
    }
    // The entry is made when the element opens, so a det without any known value still counts as
    // an item, with zeros.
    if (in_infnfe_ && i == base_ + 1 && name == det) {
        items_.emplace_back();
    }
    if (in_infnfe_ && i == base_ + 2 && at(base_ + 1) == pag && name == detPag) {
        payments_.emplace_back();
    }
    // Noted separately from its values, so that take() can tell a missing group from a missing
    // vNF.
    if (in_infnfe_ && i == base_ + 2 && at(base_ + 1) == total && name == ICMSTot) {
        has_icmstot_ = true;
    }
    if (capturing_) {
        return;  // only leaves are read; this is inside one
    }
    const Slot slot = slot_for(name, i);
    // Only a stored value makes a place taken: a blank text element stores nothing, so a later one
    // with the same name may still fill it.
    const bool taken = slot.text != nullptr ? slot.text->has_value()
                                            : slot.money != nullptr && slot.money->has_value();
    if ((slot.text != nullptr || slot.money != nullptr) && !taken) {
        // The first element of a place wins, as in the audit.
        capture_ = slot;
        capturing_ = capture_open_ = true;
        // The depth includes the element just pushed; on_end() compares it before popping.
        capture_depth_ = names_.size();
        text_.clear();
    }
}

// Pops last, because the capture depth, at() and base_ all refer to a stack that still holds the
// closing element.
void ReportNoteHandler::on_end(const xmlChar*, const xmlChar*, const xmlChar*) {
    if (failed() || names_.empty()) {
        return;
    }
    const std::size_t i = names_.size() - 1;
    const Name name = names_.back();
    if (capturing_ && capture_depth_ == names_.size()) {
        capturing_ = capture_open_ = false;
        store(capture_, text_);
    }
    // Judged at the close, when type, status and key have all had their chance to arrive, in
    // whatever order.
    if (name == infEvento && i >= 1 && at(i - 1) == retEvento) {
        judge_event();
    }
    if (in_infnfe_ && i == base_) {
        in_infnfe_ = false;
    }
    names_.pop_back();
}

// Accepts text only from the captured element itself and before its first child: in
// <vNF>10<x/>00</vNF> just "10" is kept.
void ReportNoteHandler::on_characters(const xmlChar* ch, int len) {
    if (failed() || !capturing_ || !capture_open_ || capture_depth_ != names_.size()) {
        return;
    }
    // Tested before appending, blanks included, so the buffer never exceeds the limit: with 4000
    // characters held, 96 more fit and 97 fail.
    if (text_.size() + static_cast<std::size_t>(len) > kReportTextLimit) {
        fail("um valor tem mais de " + std::to_string(kReportTextLimit) + " caracteres");
        return;
    }
    text_.append(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len));
}

// A blank text leaves its target unset, whereas a blank amount is a problem and refuses the file.
void ReportNoteHandler::store(const Slot& slot, std::string_view text) {
    if (slot.text != nullptr) {
        const std::string_view t = trim_blanks(text);
        if (!t.empty()) {
            *slot.text = std::string(t);
        }
        return;
    }
    Cents cents = 0;
    const MoneyProblem problem = parse_cents(text, cents);
    if (problem != MoneyProblem::none) {
        std::string field(slot.field);
        // Builds a label such as "vProd do item 3"; ordinals count from 1, being the size of the
        // vector when the slot was made.
        if (slot.ordinal_word != nullptr) {
            field += " do " + std::string(slot.ordinal_word) + " " + std::to_string(slot.ordinal);
        }
        fail(money_problem_text(field, trim_blanks(text), problem));
        return;
    }
    *slot.money = cents;
}

// Type, status and key must all be present: type 110111 with status 135 adds the key, the same
// type with an unlisted status adds nothing. Repeated keys are kept here and merged by the set in
// report_notes().
void ReportNoteHandler::judge_event() {
    const auto& e = event_;
    if (!e.type || !e.status || !e.key) {
        return;
    }
    const bool cancellation = *e.type == "110111" || *e.type == "110112";
    const bool registered = *e.status == "135" || *e.status == "136" || *e.status == "155";
    if (cancellation && registered) {
        cancelled_keys_.push_back(*e.key);
    }
}

// Keeps the first problem only. The message must not be empty, since failed() is judged by error_
// alone; it is set before the callback runs, so failed() already holds there.
void ReportNoteHandler::fail(std::string message) {
    capturing_ = capture_open_ = false;
    if (!error_.empty()) {
        return;
    }
    error_ = std::move(message);
    if (refuse_ != nullptr) {
        refuse_(refuse_context_, error_);
    }
}

void ReportNoteHandler::sax_start_over(void* user) {
    static_cast<ReportNoteHandler*>(user)->start_over();
}

// `user` must be the handler itself, as it is cast back unchecked. This signature has no count of
// defaulted attributes, so 0 is passed; on_start() ignores it.
void ReportNoteHandler::sax_start(void* user, const xmlChar* localname, const xmlChar* prefix,
                                  const xmlChar* URI, int nb_namespaces, const xmlChar** namespaces,
                                  int nb_attributes, const xmlChar** attributes) {
    static_cast<ReportNoteHandler*>(user)->on_start(localname, prefix, URI, nb_namespaces,
                                                    namespaces, nb_attributes, 0, attributes);
}

void ReportNoteHandler::sax_end(void* user, const xmlChar* localname, const xmlChar* prefix,
                                const xmlChar* URI) {
    static_cast<ReportNoteHandler*>(user)->on_end(localname, prefix, URI);
}

void ReportNoteHandler::sax_characters(void* user, const xmlChar* ch, int len) {
    static_cast<ReportNoteHandler*>(user)->on_characters(ch, len);
}

// Moves values out of the members, so a second call without start_over() would not give the same
// facts.
ReportFileFacts ReportNoteHandler::take() {
    if (failed()) {
        throw ReportReadError(error_);
    }
    ReportFileFacts out;
    // Taken before the root is examined, because a file that is no note can still cancel one.
    out.cancelled_keys = std::move(cancelled_keys_);
    if (!is_note_) {
        return out;
    }
    if (!has_icmstot_) {
        throw ReportReadError("nota sem total/ICMSTot");
    }
    // vNF is the one total that must be present; the others count as 0 when absent.
    if (!totals_[static_cast<std::size_t>(ReportTotal::vNF)]) {
        throw ReportReadError("nota sem vNF em total/ICMSTot");
    }
    ReportNote note;
    note.issuer = cnpj_ ? std::move(*cnpj_) : cpf_.value_or("");
    note.name = xnome_.value_or("");
    note.model = model_.value_or("");
    note.serie = std::move(serie_);
    note.number = std::move(number_);
    note.key = id_key_ ? std::move(id_key_) : std::move(protocol_key_);
    // A present dhEmi is used even if it turns out invalid; dEmi is not tried as a second chance.
    // With neither, the note simply has no date.
    const std::optional<std::string>& date_text = dhemi_ ? dhemi_ : demi_;
    if (date_text) {
        note.date = parse_report_date(*date_text);
        if (!note.date) {
            // Quotes at most 40 bytes, as the captured text may be thousands long.
            throw ReportReadError(std::string("data de emissão (") + (dhemi_ ? "dhEmi" : "dEmi") +
                                  ") inválida: \"" + date_text->substr(0, 40) + "\"");
        }
    }
    note.environment = std::move(environment_);
    note.protocol_status = std::move(protocol_status_);
    for (std::size_t i = 0; i < kReportTotalCount; ++i) {
        note.totals[i] = totals_[i].value_or(0);
    }
    // Presence decides, not the amount: a vST of 0.00 beside a vICMSST of 5.00 stays 0.
    const auto st = static_cast<std::size_t>(ReportTotal::vST);
    if (!totals_[st] && vicmsst_) {
        note.totals[st] = *vicmsst_;
    }
    note.items.reserve(items_.size());
    // Entries keep document order, and absent values become "" or 0 here, after the first-wins
    // test no longer needs to tell absent from zero.
    for (auto& item : items_) {
        note.items.push_back({item.cfop.value_or(""), item.vprod.value_or(0),
                              item.vdesc.value_or(0), item.vbc.value_or(0),
                              item.vicms.value_or(0)});
    }
    note.payments.reserve(payments_.size());
    for (auto& payment : payments_) {
        note.payments.push_back({payment.tpag.value_or(""), payment.vpag.value_or(0)});
    }
    out.note = std::move(note);
    return out;
}

}  // namespace conferexml
