// Bytes in as a note file, scanned with every profile and read by the audit
// (its integrity check of the signature included) and the month's report,
// once by libxml2 alone and once with plain files read fast: failures are
// fine, crashes, leaks and undefined behaviour are not; no value handed over
// is ever longer than its limit, and both readings give the same values, the
// same verdict on the signature and the same failure.
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "audit/audit_reader.hpp"
#include "fuzz_support.hpp"
#include "notes/note_scanner.hpp"
#include "report/report_scan.hpp"
#include "xml/text_limits.hpp"

namespace {

std::string scan_to_text(const std::string& path, conferexml::ScanProfile profile,
                         conferexml::XmlReading reading) {
    std::string out;
    try {
        conferexml::scan_note_file(
            path, profile,
            [&](conferexml::NoteElement element, std::optional<std::string_view> text) {
                if (text && text->size() > conferexml::kMaxCapturedText) {
                    std::abort();
                }
                out += std::to_string(static_cast<int>(element));
                out += text ? "=" + std::string(*text) : std::string("-");
                out += '\n';
            },
            reading);
    } catch (const conferexml::Failure& e) {
        // A failed file is an expected outcome.
        out += std::string("! ") + e.what();
    }
    return out;
}

// Everything the audit takes from the file, or its failure.
std::string audit_to_text(const std::string& path, conferexml::XmlReading reading) {
    conferexml::FileFacts f;
    try {
        conferexml::read_audit_facts(path, f, reading);
    } catch (const conferexml::Failure& e) {
        return std::string("! ") + e.what();
    }
    const auto text = [](const conferexml::AuditText& t) {
        if (t && t->size() > conferexml::kAuditTextLimit) {
            std::abort();
        }
        return t ? "'" + *t + "'" : std::string("-");
    };
    std::string out = std::to_string(static_cast<int>(f.kind));
    for (const conferexml::AuditText* t :
         {&f.note.issuer, &f.note.model, &f.note.serie, &f.note.number, &f.note.environment,
          &f.note.id_key, &f.note.protocol_key, &f.note.protocol_status}) {
        out += " " + text(*t);
    }
    for (const conferexml::VoidingFacts* v : {&f.voiding_request, &f.voiding_response}) {
        for (const conferexml::AuditText* t :
             {&v->issuer, &v->model, &v->serie, &v->first, &v->last, &v->status}) {
            out += " " + text(*t);
        }
    }
    out += f.has_voiding_response ? " response" : "";
    for (const auto& key : f.cancelled_keys) {
        out += " cancelled " + key;
    }
    const conferexml::IntegrityResult& i = f.integrity;
    out += " integrity " + std::to_string(static_cast<int>(i.document)) + " '" + i.key + "'";
    for (conferexml::IntegrityProblem p : i.problems) {
        out += std::string(" ") + conferexml::integrity_code(p);
    }
    for (const auto& field : i.key_mismatches) {
        out += " field " + field;
    }
    out += i.certificate_unreadable ? " unreadable" : "";
    out += i.certificate_expired ? " expired" : "";
    out += i.certificate_other_company ? " other-company" : "";
    // Nothing but a signed document has a verdict, and a problem is never
    // left without its code.
    if (i.document == conferexml::SignedDocument::none && !i.problems.empty()) {
        std::abort();
    }
    if ((i.certificate_unreadable || i.certificate_expired || i.certificate_other_company) !=
        i.has(conferexml::IntegrityProblem::certificate)) {
        std::abort();
    }
    return out;
}

// Everything the report takes from the file, or its failure.
std::string report_to_text(const std::string& path, conferexml::XmlReading reading) {
    conferexml::ReportFileFacts f;
    try {
        f = conferexml::read_report_file(path, reading);
    } catch (const conferexml::Failure& e) {
        return std::string("! ") + e.what();
    }
    std::string out;
    const auto text = [](const std::optional<std::string>& t) {
        if (t && t->size() > conferexml::kReportTextLimit) {
            std::abort();
        }
        return t ? "'" + *t + "'" : std::string("-");
    };
    if (const auto& n = f.note) {
        out += "note '" + n->issuer + "' '" + n->name + "' '" + n->model + "' " + text(n->serie) +
               " " + text(n->number) + " " + text(n->key) + " " + text(n->environment) + " " +
               text(n->protocol_status);
        if (n->date) {
            out += " " + std::to_string(n->date->year) + "-" + std::to_string(n->date->month) +
                   "-" + std::to_string(n->date->day);
        }
        for (const auto cents : n->totals) {
            out += " " + std::to_string(cents);
        }
        for (const auto& i : n->items) {
            out += " item '" + i.cfop + "' " + std::to_string(i.vprod) + " " +
                   std::to_string(i.vdesc) + " " + std::to_string(i.vbc) + " " +
                   std::to_string(i.vicms);
        }
        for (const auto& p : n->payments) {
            out += " pag '" + p.tpag + "' " + std::to_string(p.vpag);
        }
    }
    for (const auto& key : f.cancelled_keys) {
        out += " cancelled " + key;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static conferexml::fuzz::InputFile file;
    const std::string& path = file.write(data, size);
    for (auto profile : {conferexml::ScanProfile::totals, conferexml::ScanProfile::numbers,
                         conferexml::ScanProfile::series_lookup}) {
        const std::string reference =
            scan_to_text(path, profile, conferexml::XmlReading::libxml2_only);
        if (scan_to_text(path, profile, conferexml::XmlReading::plain_first) != reference) {
            std::abort();
        }
    }
    const std::string facts = audit_to_text(path, conferexml::XmlReading::libxml2_only);
    if (audit_to_text(path, conferexml::XmlReading::plain_first) != facts) {
        std::abort();
    }
    const std::string report = report_to_text(path, conferexml::XmlReading::libxml2_only);
    if (report_to_text(path, conferexml::XmlReading::plain_first) != report) {
        std::abort();
    }
    return 0;
}
