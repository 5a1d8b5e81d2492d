// What the report reads from one file: amounts in cents, dates, the
// handler's fields by position, texts in pieces, and the per-file problems.
#include "report/report_note.hpp"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cstring>
#include <string>
#include <vector>

#include "report/report_note_names.hpp"
#include "report/report_scan.hpp"
#include "report_fixtures.hpp"
#include "support/temp_tree.hpp"

namespace conferexml {
namespace {

using namespace conferexml::testing;
using namespace conferexml::report_testing;

// The cents column is compared only on rows whose problem is none, so the 0 on the refused rows is
// filler and says nothing about what parse_cents leaves behind.
TEST(ReportMoney, ReadsCentsOrSaysWhy) {
    struct Case {
        const char* text;
        MoneyProblem problem;
        Cents cents;
    };
    // Leading zeros do not count against the size: twenty-two zeros before 12.34 still give 1234,
    // while sixteen significant whole digits are too large and fifteen are not. Decimals are
    // judged by how many are written, not by their value, so "0.000" is refused although it is
    // exactly zero. One decimal means tenths ("7.5" is 750), and a dot and a comma together are
    // refused rather than guessed at.
    const Case cases[] = {
        {"1234.56", MoneyProblem::none, 123456},
        {"0.10", MoneyProblem::none, 10},
        {"7.5", MoneyProblem::none, 750},
        {"12", MoneyProblem::none, 1200},
        {" 3.07\n", MoneyProblem::none, 307},
        {"10,25", MoneyProblem::none, 1025},  // as the totals command reads vNF
        {"-3.10", MoneyProblem::none, -310},
        {"+1.00", MoneyProblem::none, 100},
        {"000000000000000000000012.34", MoneyProblem::none, 1234},
        {"999999999999999.99", MoneyProblem::none, 99999999999999999},
        {"10.005", MoneyProblem::too_many_decimals, 0},
        {"0.000", MoneyProblem::too_many_decimals, 0},
        {"1000000000000000.00", MoneyProblem::too_large, 0},
        {"", MoneyProblem::empty, 0},
        {"  ", MoneyProblem::empty, 0},
        {"abc", MoneyProblem::not_numeric, 0},
        {"1.234,56", MoneyProblem::not_numeric, 0},
        {"1e3", MoneyProblem::not_numeric, 0},
        {".5", MoneyProblem::not_numeric, 0},
        {"5.", MoneyProblem::not_numeric, 0},
        {"-", MoneyProblem::not_numeric, 0},
        {"--1", MoneyProblem::not_numeric, 0},
        {"1 000.00", MoneyProblem::not_numeric, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects -1, so a parse_cents that reported none without storing a result would be
        // caught here.
        Cents cents = -1;
        EXPECT_EQ(parse_cents(c.text, cents), c.problem);
        if (c.problem == MoneyProblem::none) {
            EXPECT_EQ(cents, c.cents);
        }
    }
    // The field label is passed in ready-made, with its item number, and the text is quoted as it
    // was written. An empty value gets no quotes, since there is nothing to show.
    EXPECT_EQ(money_problem_text("vProd do item 2", "10.005", MoneyProblem::too_many_decimals),
              "valor de vProd do item 2 com mais de duas casas decimais: \"10.005\"");
    EXPECT_EQ(money_problem_text("vFrete", "abc", MoneyProblem::not_numeric),
              "valor de vFrete não é um número: \"abc\"");
    EXPECT_EQ(money_problem_text("vNF", "", MoneyProblem::empty), "valor de vNF vazio");
}

TEST(ReportMoney, FormatsAndAddsCentsExactly) {
    EXPECT_EQ(format_cents(0), "0.00");
    EXPECT_EQ(format_cents(5), "0.05");
    // The whole part of -5 cents is zero, and zero has no sign: dividing by 100 and printing the
    // quotient would give "0.05". The minus has to be carried separately.
    EXPECT_EQ(format_cents(-5), "-0.05");
    EXPECT_EQ(format_cents(123456), "1234.56");
    EXPECT_EQ(format_cents(-100), "-1.00");
    Cents sum = 0;
    // Ten cents a million times: a double would drift, cents do not.
    for (int i = 0; i < 1'000'000; ++i) {
        // An ASSERT stops at the first failed addition; an EXPECT could report up to a million of
        // them.
        ASSERT_TRUE(add_cents(sum, 10));
    }
    EXPECT_EQ(format_cents(sum), "100000.00");
    // One below the largest value, so adding 2 would pass the end by one. Signed overflow is
    // undefined in C++, so add_cents has to detect it beforehand; it returns false and leaves the
    // sum as it was.
    Cents near_end = std::numeric_limits<Cents>::max() - 1;
    EXPECT_FALSE(add_cents(near_end, 2));
    EXPECT_EQ(near_end, std::numeric_limits<Cents>::max() - 1);
}

TEST(ReportDates, ReadsTheIssuersOwnDate) {
    struct Case {
        const char* text;
        std::optional<ReportDate> date;
    };
    // The first row is already 6 November in UTC (02:59:59), yet the 5th is expected: the offset
    // is not applied, and the date is the one the issuer wrote. Both 29 February rows are needed,
    // as 2024 is a leap year and 2026 is not. After the day only a "T" part is accepted here, so
    // the same date followed by a space and a time is refused, while blanks around the whole text
    // are dropped.
    const Case cases[] = {
        {"2026-11-05T23:59:59-03:00", ReportDate{2026, 11, 5}},
        {"2026-11-30", ReportDate{2026, 11, 30}},
        {" 2024-02-29 ", ReportDate{2024, 2, 29}},
        {"2026-02-29", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"2026-11-00", std::nullopt},
        {"1899-12-31", std::nullopt},
        {"2026-11-5", std::nullopt},
        {"2026/11/05", std::nullopt},
        {"2026-11-05 10:00", std::nullopt},
        {"05/11/2026", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_report_date(c.text), c.date);
    }
}

// Goes through a real file, so the tests cover opening and parsing as well as the handler. The
// file name is fixed: a second call with the same folder replaces the first document. A file that
// cannot be used comes out as a ReportReadError, which the caller has to expect.
ReportFileFacts read_doc(const TempDir& dir, const std::string& doc) {
    const fs::path file = dir / "nota.xml";
    write_file(file, doc);
    return read_report_file(file);
}

// Every name the handler knows has its code; a name that only starts or
// ends like one, or differs in case, is no name of the report's.
TEST(ReportNames, EveryNameAndNoNearMiss) {
    using namespace report_names;
    // Pairs the spelling in the XML with the constant of the same name; a name added to the lookup
    // needs a row here to be covered.
    const std::pair<const char*, Name> known[] = {
        {"nfeProc", nfeProc},
        {"NFe", NFe},
        {"infNFe", infNFe},
        {"emit", emit},
        {"CNPJ", CNPJ},
        {"CPF", CPF},
        {"xNome", xNome},
        {"ide", ide},
        {"mod", mod},
        {"serie", serie},
        {"nNF", nNF},
        {"dhEmi", dhEmi},
        {"dEmi", dEmi},
        {"tpAmb", tpAmb},
        {"total", total},
        {"ICMSTot", ICMSTot},
        {"vNF", vNF},
        {"vProd", vProd},
        {"vDesc", vDesc},
        {"vFrete", vFrete},
        {"vSeg", vSeg},
        {"vOutro", vOutro},
        {"vBC", vBC},
        {"vICMS", vICMS},
        {"vST", vST},
        {"vICMSST", vICMSST},
        {"vIPI", vIPI},
        {"vPIS", vPIS},
        {"vCOFINS", vCOFINS},
        {"vTotTrib", vTotTrib},
        {"det", det},
        {"prod", prod},
        {"CFOP", CFOP},
        {"imposto", imposto},
        {"ICMS", ICMS},
        {"pag", pag},
        {"detPag", detPag},
        {"tPag", tPag},
        {"vPag", vPag},
        {"protNFe", protNFe},
        {"infProt", infProt},
        {"cStat", cStat},
        {"chNFe", chNFe},
        {"retEvento", retEvento},
        {"infEvento", infEvento},
        {"tpEvento", tpEvento},
    };
    for (const auto& [name, code] : known) {
        EXPECT_EQ(lookup(reinterpret_cast<const xmlChar*>(name)), code) << name;
    }
    // The near misses cut a known name short, lengthen it, change the case of one letter
    // ("infEventO") or add a byte beyond ASCII. They catch a lookup that decides by length or by a
    // few letters without comparing the whole name.
    for (const char* name :
         {"", "N", "NF", "NFee", "nfe", "vNFx", "vICMSSTX", "retEvent", "retEventos", "infEventO",
          "retEventoo", "vTotTribX", "tpEvent", "ICMS00", "CNPJ\xC3\x81", "xNomeEmit"}) {
        EXPECT_EQ(lookup(reinterpret_cast<const xmlChar*>(name)), other) << name;
    }
}

TEST(ReportNoteHandler, ReadsEveryFieldFromItsPlace) {
    TempDir dir;
    const Note n = full_note();
    const ReportFileFacts facts = read_doc(dir, note_doc(n));
    ASSERT_TRUE(facts.note.has_value());
    const ReportNote& note = *facts.note;
    EXPECT_EQ(note.issuer, kIssuerA);
    EXPECT_EQ(note.name, "LOJA A");
    EXPECT_EQ(note.model, "55");
    EXPECT_EQ(note.serie, Serie("1"));
    // The number stays text, leading zeros included; read as an integer it would become 123.
    EXPECT_EQ(note.number, "000123");
    EXPECT_EQ(note.key, key_of(n));
    EXPECT_EQ(note.date, (ReportDate{2026, 11, 3}));
    EXPECT_EQ(note.environment, "1");
    EXPECT_EQ(note.protocol_status, "100");
    // The values stand in the order of the ReportTotal positions, so one comparison checks all
    // thirteen amounts and their places. Reordering that enumeration means reordering this list.
    const ReportTotals expected = {18100, 18050, 1000, 100, 200, 50,  12000,
                                   2160,  400,   300,  65,  300, 1234};
    EXPECT_EQ(note.totals, expected);
    // The lines below index up to items[2], so a wrong count must end the test here instead of
    // reading past the vector.
    ASSERT_EQ(note.items.size(), 3u);
    // The item's own ICMS group, whatever its name; PIS's vBC is not it.
    EXPECT_EQ(note.items[0].cfop, "5102");
    EXPECT_EQ(note.items[0].vprod, 10000);
    EXPECT_EQ(note.items[0].vdesc, 1000);
    EXPECT_EQ(note.items[0].vbc, 9000);
    EXPECT_EQ(note.items[0].vicms, 1620);
    EXPECT_EQ(note.items[1].cfop, "5405");
    EXPECT_EQ(note.items[1].vprod, 5050);
    EXPECT_EQ(note.items[1].vdesc, 0);
    EXPECT_EQ(note.items[1].vbc, 0);
    EXPECT_EQ(note.items[1].vicms, 0);
    EXPECT_EQ(note.items[2].vbc, 3000);
    EXPECT_EQ(note.items[2].vicms, 540);
    ASSERT_EQ(note.payments.size(), 2u);
    EXPECT_EQ(note.payments[0].tpag, "17");
    EXPECT_EQ(note.payments[0].vpag, 10000);
    EXPECT_EQ(note.payments[1].tpag, "01");
    EXPECT_EQ(note.payments[1].vpag, 7050);
    // An ordinary authorised note must not put its own key among the cancelled ones.
    EXPECT_TRUE(facts.cancelled_keys.empty());
}

TEST(ReportNoteHandler, FallsBackWhereTheLayoutNamesThingsOtherwise) {
    TempDir dir;
    Note n = full_note();
    n.issuer = kIssuerCpf;
    // The issuer is identified by a CPF instead of a CNPJ, and must still arrive in the same
    // issuer field.
    n.issuer_as_cpf = true;
    n.dhemi.clear();
    n.demi = "2010-05-31";
    // Without a protocol status the field is expected to be nullopt, not an empty string, so
    // absent stays distinct from present but blank.
    n.cstat.reset();
    // Only two totals are written: vICMSST must land in the vST position as 700, and the positions
    // without an element must read as zero instead of making the note unusable.
    n.totals = {{{"vICMSST", "7.00"}, {"vNF", "1.00"}}};
    ReportFileFacts facts = read_doc(dir, note_doc(n));
    ASSERT_TRUE(facts.note.has_value());
    EXPECT_EQ(facts.note->issuer, kIssuerCpf);
    EXPECT_EQ(facts.note->date, (ReportDate{2010, 5, 31}));
    EXPECT_EQ(facts.note->protocol_status, std::nullopt);
    EXPECT_EQ(total_of(facts.note->totals, ReportTotal::vST), 700);
    // Absent values count as zero.
    EXPECT_EQ(total_of(facts.note->totals, ReportTotal::vTotTrib), 0);

    // vST wins over vICMSST; a note without any date has none.
    n.demi.clear();
    // With both names present the result is 200: neither the 700 of vICMSST nor the 900 of a sum.
    n.totals = {{{"vICMSST", "7.00"}, {"vST", "2.00"}, {"vNF", "1.00"}}};
    facts = read_doc(dir, note_doc(n));
    ASSERT_TRUE(facts.note.has_value());
    EXPECT_EQ(total_of(facts.note->totals, ReportTotal::vST), 200);
    EXPECT_EQ(facts.note->date, std::nullopt);
}

TEST(ReportNoteHandler, OtherDocumentsGiveTheirCancellationsOnly) {
    TempDir dir;
    // Forty-three ones and a nine make 44 characters, the length of an access key.
    const std::string key = std::string(43, '1') + "9";
    struct Case {
        const char* name;
        std::string doc;
        std::vector<std::string> keys;
    };
    // Statuses 155 and 573 differ only in the reply, so the handler has to read the status before
    // it accepts the key. The CT-e row has an infNFe element and an approved protocol, but under
    // other parents: a handler that matched names without their place could take it for a note.
    const std::vector<Case> cases = {
        {"registered cancellation", cancellation_doc(key), {key}},
        {"registered out of time", cancellation_doc(key, "155"), {key}},
        {"refused", cancellation_doc(key, "573"), {}},
        {"a CT-e naming a note",
         "<cteProc><CTe><infCte><infNFe><chave>" + key +
             "</chave></infNFe></infCte></CTe><protCTe><infProt><cStat>100</cStat></infProt>"
             "</protCTe></cteProc>",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReportFileFacts facts = read_doc(dir, c.doc);
        EXPECT_FALSE(facts.note.has_value());
        EXPECT_EQ(facts.cancelled_keys, c.keys);
    }
    // A note that carries its own cancellation after the protocol.
    Note n = full_note();
    // The event has a cStat and a chNFe of its own, in the same file as the note's protocol. Both
    // results are expected: the note is still returned, and its key is listed as cancelled.
    n.after_protocol = "<retEvento versao=\"1.00\"><infEvento><cStat>135</cStat><chNFe>" +
                       key_of(n) + "</chNFe><tpEvento>110111</tpEvento></infEvento></retEvento>";
    const ReportFileFacts facts = read_doc(dir, note_doc(n));
    EXPECT_TRUE(facts.note.has_value());
    EXPECT_EQ(facts.cancelled_keys, std::vector<std::string>{key_of(n)});
}

TEST(ReportNoteHandler, ANoteItCannotUseIsAnErrorOfItsFile) {
    struct Case {
        const char* name;
        std::function<void(Note&)> change;
        std::string error;
    };
    // Positions 6 and 14 are where the fixture's totals list holds vFrete and vNF, as the expected
    // messages show; inserting a total before them makes these rows change the wrong field. Vector
    // indexes start at zero but messages count from one, so items[1] is reported as "item 2". A
    // value of one blank is reported as empty, the name is one character over the limit, and the
    // bare "&" breaks the XML itself.
    const std::vector<Case> cases = {
        {"three decimals in an item", [](Note& n) { n.items[1].vprod = "50.505"; },
         "valor de vProd do item 2 com mais de duas casas decimais: \"50.505\""},
        {"three decimals in a payment", [](Note& n) { n.payments[0].vpag = "100.001"; },
         "valor de vPag do pagamento 1 com mais de duas casas decimais: \"100.001\""},
        {"a total that is no number", [](Note& n) { (*n.totals)[6].second = "abc"; },
         "valor de vFrete não é um número: \"abc\""},
        {"an empty total", [](Note& n) { (*n.totals)[14].second = " "; }, "valor de vNF vazio"},
        {"an ICMS value of three decimals", [](Note& n) { n.items[0].vicms = "16.205"; },
         "valor de vICMS do item 1 com mais de duas casas decimais: \"16.205\""},
        {"no ICMSTot", [](Note& n) { n.totals.reset(); }, "nota sem total/ICMSTot"},
        {"no vNF", [](Note& n) { n.totals->erase(n.totals->begin() + 14); },
         "nota sem vNF em total/ICMSTot"},
        {"a date that is no date", [](Note& n) { n.dhemi = "2026-02-30T10:00:00-03:00"; },
         "data de emissão (dhEmi) inválida: \"2026-02-30T10:00:00-03:00\""},
        {"an endless name", [](Note& n) { n.name = std::string(kReportTextLimit + 1, 'x'); },
         "um valor tem mais de 4096 caracteres"},
        {"not well-formed", [](Note& n) { n.name = "A & B"; }, "XML mal formado (linha 1)"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh full note, so one case's damage cannot carry over into the
        // next.
        Note n = full_note();
        c.change(n);
        try {
            read_doc(dir, note_doc(n));
            // Reached only when read_doc returned normally, which means the damaged note was
            // accepted.
            ADD_FAILURE() << "read";
        } catch (const ReportReadError& e) {
            // Only the beginning is compared, so a message may go on with further detail after the
            // expected words.
            EXPECT_EQ(std::string(e.what()).substr(0, c.error.size()), c.error);
        }
    }
}

// A reader that hands the handler every text one byte at a time and feeds
// libxml2 `chunk` bytes at a time.
class PieceReader {
  public:
    ReportFileFacts read(const std::string& doc, std::size_t chunk) {
        // Zeroed first, so the callbacks not set below are null and libxml2 skips them.
        xmlSAXHandler sax{};
        // Without this mark libxml2 treats the handler as the older SAX1 kind and would not call
        // the namespace-aware callbacks set below.
        sax.initialized = XML_SAX2_MAGIC;
        sax.startElementNs = [](void* p, const xmlChar* l, const xmlChar* pr, const xmlChar* u,
                                int nn, const xmlChar** ns, int na, int nd, const xmlChar** a) {
            static_cast<ReportNoteHandler*>(p)->on_start(l, pr, u, nn, ns, na, nd, a);
        };
        sax.endElementNs = [](void* p, const xmlChar* l, const xmlChar* pr, const xmlChar* u) {
            static_cast<ReportNoteHandler*>(p)->on_end(l, pr, u);
        };
        sax.characters = [](void* p, const xmlChar* ch, int len) {
            // A character of two UTF-8 bytes, such as "Á", arrives split over two calls, so the
            // handler must join bytes and cannot assume whole characters. The text is not
            // zero-terminated; only len bounds it.
            for (int i = 0; i < len; ++i) {
                static_cast<ReportNoteHandler*>(p)->on_characters(ch + i, 1);
            }
        };
        // The handler outlives a single read, and the previous one may have ended in an exception
        // with its state half filled.
        handler_.start_over();
        xmlParserCtxtPtr ctx = xmlCreatePushParserCtxt(&sax, &handler_, nullptr, 0, nullptr);
        for (std::size_t at = 0; at < doc.size(); at += chunk) {
            // The last piece is usually shorter: a document of 100 bytes in chunks of 64 is fed as
            // 64 and then 36.
            const std::size_t n = std::min(chunk, doc.size() - at);
            xmlParseChunk(ctx, doc.data() + at, static_cast<int>(n), 0);
        }
        // The final call with terminate set to 1 tells the parser that the input is over; without
        // it a document cut short would not be recognised as incomplete.
        xmlParseChunk(ctx, nullptr, 0, 1);
        EXPECT_TRUE(ctx->wellFormed);
        // Freed before take(), so that an exception thrown there does not leak the context.
        xmlFreeParserCtxt(ctx);
        return handler_.take();
    }
    ReportNoteHandler& handler() { return handler_; }

  private:
    ReportNoteHandler handler_;
};

void expect_same(const ReportNote& a, const ReportNote& b) {
    EXPECT_EQ(a.issuer, b.issuer);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.model, b.model);
    EXPECT_EQ(a.serie, b.serie);
    EXPECT_EQ(a.number, b.number);
    EXPECT_EQ(a.key, b.key);
    EXPECT_EQ(a.date, b.date);
    EXPECT_EQ(a.protocol_status, b.protocol_status);
    EXPECT_EQ(a.totals, b.totals);
    // A failed ASSERT inside a helper leaves only the helper, not the calling test; here that is
    // enough to keep the loop below from indexing past the shorter list.
    ASSERT_EQ(a.items.size(), b.items.size());
    for (std::size_t i = 0; i < a.items.size(); ++i) {
        EXPECT_EQ(a.items[i].cfop, b.items[i].cfop);
        EXPECT_EQ(a.items[i].vprod, b.items[i].vprod);
        EXPECT_EQ(a.items[i].vbc, b.items[i].vbc);
        EXPECT_EQ(a.items[i].vicms, b.items[i].vicms);
    }
    ASSERT_EQ(a.payments.size(), b.payments.size());
    for (std::size_t i = 0; i < a.payments.size(); ++i) {
        EXPECT_EQ(a.payments[i].tpag, b.payments[i].tpag);
        EXPECT_EQ(a.payments[i].vpag, b.payments[i].vpag);
    }
}

TEST(ReportNoteHandler, TextsInPiecesReadTheSame) {
    TempDir dir;
    Note n = full_note();
    n.name = "  LOJA   ÁGUA  ";  // blanks inside are kept, around are not
    const std::string doc = note_doc(n);
    const ReportFileFacts whole = read_doc(dir, doc);
    ASSERT_TRUE(whole.note.has_value());
    EXPECT_EQ(whole.note->name, "LOJA   ÁGUA");
    PieceReader reader;
    // The chunk size moves the points where the parser has to stop and resume, down to the middle
    // of a tag or a character. The texts reach the handler byte by byte in all three rounds, even
    // when the document is fed whole.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, doc.size()}) {
        SCOPED_TRACE(chunk);
        const ReportFileFacts pieces = reader.read(doc, chunk);
        ASSERT_TRUE(pieces.note.has_value());
        expect_same(*pieces.note, *whole.note);
    }
}

TEST(ReportNoteHandler, StartingOverForgetsTheLastFile) {
    PieceReader reader;
    Note bad = full_note();
    // Three decimals in the first item make the read fail, so the handler is left holding an error
    // when the next file starts.
    bad.items[0].vprod = "1.001";
    EXPECT_THROW(reader.read(note_doc(bad), 64), ReportReadError);
    // The next file starts clean: no error, no item or payment of the last.
    const Note good = full_note();
    const ReportFileFacts facts = reader.read(note_doc(good), 64);
    ASSERT_TRUE(facts.note.has_value());
    EXPECT_EQ(facts.note->items.size(), 3u);
    EXPECT_EQ(facts.note->payments.size(), 2u);
    const std::string key = key_of(good);
    // The same reader now gets an event file after a good note; a note left over from the previous
    // read would show up here as a value where none is expected.
    const ReportFileFacts event = reader.read(cancellation_doc(key), 64);
    EXPECT_FALSE(event.note.has_value());
    EXPECT_EQ(event.cancelled_keys, std::vector<std::string>{key});
}

}  // namespace
}  // namespace conferexml
