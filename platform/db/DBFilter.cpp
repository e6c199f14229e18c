// Filter texts: a small expression language over the fields of a row.
//
//   expr    := and { OR and }
//   and     := not { AND not }
//   not     := NOT not | compare
//   compare := operand [ op operand | IS [NOT] NULL ]      op: = <> != < > <= >=
//   operand := ( expr ) | 'text' | number | TRUE | FALSE | name | [name]
//
// A literal compared with a field takes the field's type ('0' against an
// integer field is the number 0); a text field without value compares as
// the empty text; any other comparison with a field without value is false.
// A text literal ending in '*' compared by = or <> matches by prefix.
#include "platform/db/DBFilter.h"

#include <cmath>
#include <string>
#include <vector>

#include "platform/db/DBErrors.h"
#include "platform/db/DBStore.h"
#include "platform/db/DBValue.h"

namespace {

// A quoted text, a bracketed name and a keyword each get their own kind here, so the parser
// decides by kind and needs the token's text only for operators, values and messages.
enum class Tok { End, Name, String, Number, LParen, RParen, Op, And, Or, Not, Is, Null, True, False };

// `pos` is the zero-based offset of the token's first character in the filter text, kept so that a
// refusal found later can still name its place.
struct Token {
  Tok kind;
  std::string text;
  size_t pos;
};

// Returns the error rather than throwing it, so call sites read as `throw FilterError(...)`.
// Offsets are zero-based inside and shown from 1: the opening quote at offset 12 is reported as
// position 13.
EDatabaseError FilterError(std::string_view text, size_t pos, const std::string& what) {
  return EDatabaseError("Invalid filter expression '" + std::string(text) + "': " + what + " at position " +
                        IntToStr(static_cast<int64_t>(pos + 1)));
}

// Takes unsigned char because the `<cctype>` tests are undefined for negative values. Bytes from
// 0x80 up count as letters, so names in a multi-byte encoding stay in one piece.
bool NameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool NameChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '.' || c >= 0x80; }

// Splits the whole text before parsing starts, so a bad character late in the text is reported
// ahead of a grammar error earlier in it.
std::vector<Token> Lex(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::isspace(c)) {
      ++i;
      continue;
    }
    size_t start = i;
    if (c == '\'' || c == '"') {
      char q = static_cast<char>(c);
      std::string t;
      ++i;
      bool closed = false;
      while (i < s.size()) {
        if (s[i] == q) {
          // A doubled quote stands for one quote inside the text: 'it''s' yields it's. The other
          // quote character needs no doubling.
          if (i + 1 < s.size() && s[i + 1] == q) {
            t += q;
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        t += s[i++];
      }
      if (!closed) throw FilterError(s, start, "unterminated string");
      // The token holds the text without its quotes, while `start` still points at the opening
      // quote for messages.
      out.push_back({Tok::String, t, start});
    } else if (std::isdigit(c) ||
               (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
      if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      }
      // Without this check 12abc would split into the number 12 and the name abc, and the message
      // would point at the wrong thing.
      if (i < s.size() && NameStart(static_cast<unsigned char>(s[i]))) throw FilterError(s, start, "malformed number");
      out.push_back({Tok::Number, std::string(s.substr(start, i - start)), start});
    } else if (c == '[') {
      // The name runs to the first ']', so it can hold spaces but no closing bracket.
      size_t close = s.find(']', i + 1);
      if (close == std::string_view::npos) throw FilterError(s, start, "missing ']'");
      std::string name = Trim(s.substr(i + 1, close - i - 1));
      if (name.empty()) throw FilterError(s, start, "empty field name");
      // Brackets skip the keyword test below, so [NOT] or [Is] names a field.
      out.push_back({Tok::Name, name, start});
      i = close + 1;
    } else if (NameStart(c)) {
      while (i < s.size() && NameChar(static_cast<unsigned char>(s[i]))) ++i;
      std::string word(s.substr(start, i - start));
      // Only the copy in upper case is matched against the keywords; the token keeps the word as
      // typed for field lookup and messages.
      std::string up = UpperCase(word);
      Tok k = Tok::Name;
      if (up == "AND")
        k = Tok::And;
      else if (up == "OR")
        k = Tok::Or;
      else if (up == "NOT")
        k = Tok::Not;
      else if (up == "IS")
        k = Tok::Is;
      else if (up == "NULL")
        k = Tok::Null;
      else if (up == "TRUE")
        k = Tok::True;
      else if (up == "FALSE")
        k = Tok::False;
      out.push_back({k, word, start});
    } else if (c == '(') {
      out.push_back({Tok::LParen, "(", i++});
    } else if (c == ')') {
      out.push_back({Tok::RParen, ")", i++});
    } else if (c == '=') {
      out.push_back({Tok::Op, "=", i++});
    } else if (c == '<' || c == '>' || c == '!') {
      std::string op(1, static_cast<char>(c));
      ++i;
      // Takes the longest operator: '<' may be followed by '=' or '>', while '>' and '!' may be
      // followed only by '='.
      if (i < s.size() && (s[i] == '=' || (c == '<' && s[i] == '>'))) op += s[i++];
      if (op == "!") throw FilterError(s, start, "unexpected '!'");
      // Folds both spellings of "not equal" into one, so Compare and Flip need to know only "<>".
      if (op == "!=") op = "<>";
      out.push_back({Tok::Op, op, start});
    } else if (c == '-' || c == '+') {
      // Signed number literal.
      size_t j = i + 1;
      // The grammar has no arithmetic, so a sign can only begin a number; `SEATCOUNT -1` is
      // therefore two values side by side, which the parser refuses.
      if (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) {
        i = j;
        while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
        out.push_back({Tok::Number, std::string(s.substr(start, i - start)), start});
      } else {
        throw FilterError(s, start, std::string("unexpected '") + static_cast<char>(c) + "'");
      }
    } else {
      throw FilterError(s, start, std::string("unexpected character '") + static_cast<char>(c) + "'");
    }
  }
  // The End token spares the parser bounds checks: it is peeked at but never taken, so `pos_`
  // stays inside the vector. Its position is one past the last character, and an empty filter
  // gives just this token.
  out.push_back({Tok::End, "", s.size()});
  return out;
}

}  // namespace

// One node type serves the whole tree. Or, And and Cmp use both `a` and `b`; Not and IsNull use
// only `a`; the value kinds are leaves. `field` is null after parsing and is set by BindNode;
// EvalNode reads through it unchecked, so a tree must be bound before it is evaluated. The pointer
// is not owned, so the field must outlive its use here.
struct TFilterNode {
  enum Kind { Or, And, Not, Cmp, IsNull, Field, String, Number, Bool } kind;
  std::string text;  // name, literal text or operator
  double number = 0;
  bool negate = false;  // IS NOT NULL
  std::shared_ptr<TFilterNode> a, b;
  // Bound.
  TField* field = nullptr;
  bool lit_ok = false;     // the literal of a field comparison converted
  double lit_num = 0;      // ... to this number (numeric, date and Boolean fields)
  bool field_left = true;  // field comparisons: which side the field is on

  // Tells what may stand beside a comparison operator. A parenthesised value still counts, since
  // parentheses leave no node of their own, but a parenthesised condition does not.
  bool IsValue() const { return kind == Field || kind == String || kind == Number || kind == Bool; }
};

namespace {

// Recursive descent with one method per precedence level, the loosest outermost. `text_` is a
// view, so the caller's text must outlive the parser; the nodes copy their strings, so the
// finished tree does not depend on it.
class Parser {
 public:
  Parser(std::string_view text) : text_(text), toks_(Lex(text)) {}

  std::shared_ptr<TFilterNode> Parse() {
    auto n = ParseOr();
    // Catches whatever the grammar could not absorb: in `SEATCOUNT 1` the field is a complete
    // operand and the left-over 1 is refused.
    if (Peek().kind != Tok::End) throw FilterError(text_, Peek().pos, "unexpected '" + Peek().text + "'");
    // A lone text or number is refused here. A lone field passes, because its type is unknown
    // until binding; CheckBareFields judges it then.
    if (n->IsValue() && n->kind != TFilterNode::Field && n->kind != TFilterNode::Bool)
      throw FilterError(text_, 0, "the expression is not a condition");
    return n;
  }

 private:
  const Token& Peek() const { return toks_[pos_]; }
  // The reference stays valid while parsing goes on, because `toks_` is not changed after
  // construction; ParseCompare relies on this for `op` and `is`.
  const Token& Take() { return toks_[pos_++]; }

  static std::shared_ptr<TFilterNode> Make(TFilterNode::Kind k) {
    auto n = std::make_shared<TFilterNode>();
    n->kind = k;
    return n;
  }

  // Lets fields through, as their type is not known yet, and leaves them to CheckBareFields.
  void CheckCondition(const std::shared_ptr<TFilterNode>& n, size_t pos) {
    if (n->kind == TFilterNode::String || n->kind == TFilterNode::Number)
      throw FilterError(text_, pos, "a condition is expected");
  }

  // Also parses the inside of parentheses, where a plain value such as ('a') is legal. The left
  // operand is therefore checked only once an OR shows that it is used as a condition.
  std::shared_ptr<TFilterNode> ParseOr() {
    size_t p = Peek().pos;
    auto l = ParseAnd();
    while (Peek().kind == Tok::Or) {
      CheckCondition(l, p);
      Take();
      p = Peek().pos;
      auto r = ParseAnd();
      CheckCondition(r, p);
      auto n = Make(TFilterNode::Or);
      n->a = l;
      n->b = r;
      // The new node becomes the left operand of the next round, so a OR b OR c groups as (a OR b)
      // OR c.
      l = n;
    }
    return l;
  }

  // Sits below ParseOr, so AND binds tighter: a OR b AND c becomes Or(a, And(b, c)).
  std::shared_ptr<TFilterNode> ParseAnd() {
    size_t p = Peek().pos;
    auto l = ParseNot();
    while (Peek().kind == Tok::And) {
      CheckCondition(l, p);
      Take();
      p = Peek().pos;
      auto r = ParseNot();
      CheckCondition(r, p);
      auto n = Make(TFilterNode::And);
      n->a = l;
      n->b = r;
      l = n;
    }
    return l;
  }

  // Sits above comparison, so NOT ORDERSTATUS = 'B' negates the whole comparison. The recursion
  // accepts a repeated NOT.
  std::shared_ptr<TFilterNode> ParseNot() {
    if (Peek().kind == Tok::Not) {
      Take();
      size_t p = Peek().pos;
      auto n = Make(TFilterNode::Not);
      n->a = ParseNot();
      CheckCondition(n->a, p);
      return n;
    }
    return ParseCompare();
  }

  // Takes at most one operator, so comparisons do not chain: in a = b = c the second '=' is left
  // over and Parse refuses it.
  std::shared_ptr<TFilterNode> ParseCompare() {
    auto l = ParseOperand();
    if (Peek().kind == Tok::Op) {
      const Token& op = Take();
      if (!l->IsValue()) throw FilterError(text_, op.pos, "a value is expected before '" + op.text + "'");
      auto r = ParseOperand();
      if (!r->IsValue()) throw FilterError(text_, op.pos, "a value is expected after '" + op.text + "'");
      auto n = Make(TFilterNode::Cmp);
      n->text = op.text;
      n->a = l;
      n->b = r;
      return n;
    }
    if (Peek().kind == Tok::Is) {
      const Token& is = Take();
      auto n = Make(TFilterNode::IsNull);
      if (Peek().kind == Tok::Not) {
        Take();
        n->negate = true;
      }
      if (Peek().kind != Tok::Null) throw FilterError(text_, Peek().pos, "NULL is expected after IS");
      Take();
      // EvalNode reads the null state through the field pointer of this operand, so no other kind
      // may get there.
      if (l->kind != TFilterNode::Field) throw FilterError(text_, is.pos, "IS NULL needs a field");
      n->a = l;
      return n;
    }
    return l;
  }

  std::shared_ptr<TFilterNode> ParseOperand() {
    const Token& t = Peek();
    switch (t.kind) {
      case Tok::LParen: {
        Take();
        auto n = ParseOr();
        if (Peek().kind != Tok::RParen) throw FilterError(text_, Peek().pos, "')' is expected");
        Take();
        return n;
      }
      case Tok::String: {
        auto n = Make(TFilterNode::String);
        n->text = Take().text;
        return n;
      }
      case Tok::Number: {
        auto n = Make(TFilterNode::Number);
        n->text = Take().text;
        // The lexer accepts a free mix of digits and dots; the conversion decides whether it is a
        // number.
        if (!TryStrToFloat(n->text, n->number)) throw FilterError(text_, t.pos, "malformed number");
        return n;
      }
      case Tok::True:
      case Tok::False: {
        auto n = Make(TFilterNode::Bool);
        // TRUE and FALSE carry 1 and 0, so they compare with number literals as numbers.
        n->number = t.kind == Tok::True ? 1 : 0;
        n->text = Take().text;
        return n;
      }
      case Tok::Name: {
        auto n = Make(TFilterNode::Field);
        n->text = Take().text;
        return n;
      }
      case Tok::End:
        throw FilterError(text_, t.pos, "unexpected end");
      // A bare NULL ends up here too, so `x = NULL` is refused and IS NULL is the way to test for
      // a missing value.
      default:
        throw FilterError(text_, t.pos, "unexpected '" + t.text + "'");
    }
  }

  std::string_view text_;
  std::vector<Token> toks_;
  size_t pos_ = 0;
};

// Fields of these types are compared as doubles, dates included; that lets a date field be
// compared with a numeric one.
bool NumericLike(TFieldType t) { return IsIntType(t) || IsFloatType(t) || IsDateType(t); }

// The literal `lit` as a value of `f`'s type: a number or TRUE/FALSE as it
// stands (to a Boolean field, non-zero is true), a text read for the field
// (DBValue.h).
bool ConvertLiteral(const TFilterNode& lit, const TField* f, double& out) {
  if (lit.kind == TFilterNode::Number || lit.kind == TFilterNode::Bool) {
    out = f->DataType() == ftBoolean ? (lit.number != 0 ? 1 : 0) : lit.number;
    return true;
  }
  return TextToNumber(f->DataType(), lit.text, out);
}

// `c` is a three-way result: negative, zero or positive. The last return relies on the lexer
// producing no operator besides those tested and ">=".
bool Compare(int c, const std::string& op) {
  if (op == "=") return c == 0;
  if (op == "<>") return c != 0;
  if (op == "<") return c < 0;
  if (op == ">") return c > 0;
  if (op == "<=") return c <= 0;
  return c >= 0;  // >=
}

// Mirrors the operator for swapped operands, which is not the same as negating it: '3' <=
// SEATCOUNT becomes SEATCOUNT >= 3. "=" and "<>" are symmetric and stay.
std::string Flip(const std::string& op) {
  if (op == "<") return ">";
  if (op == ">") return "<";
  if (op == "<=") return ">=";
  if (op == ">=") return "<=";
  return op;
}

int Cmp3(double x, double y) { return x < y ? -1 : (x > y ? 1 : 0); }

int CompareText3(const std::string& x, const std::string& y, bool ci) {
  int c = ci ? CompareText(x, y) : x.compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Gives a Boolean as 1 or 0, the same form ConvertLiteral produces, so both sides of the
// comparison match.
double FieldNumber(const TField* f) {
  if (f->DataType() == ftBoolean) return f->AsBoolean() ? 1 : 0;
  return f->AsFloat();
}

std::string LiteralText(const TFilterNode& n) { return n.text; }

// Logic is two-valued: a comparison with a missing number is plain false, so NOT turns it into
// true. With SEATCOUNT null, SEATCOUNT = 1 rejects the row and NOT SEATCOUNT = 1 accepts it.
bool EvalNode(const TFilterNode& n, TFilterOptions opts) {
  bool ci = (opts & foCaseInsensitive) != 0;
  switch (n.kind) {
    case TFilterNode::Or:
      return EvalNode(*n.a, opts) || EvalNode(*n.b, opts);
    case TFilterNode::And:
      return EvalNode(*n.a, opts) && EvalNode(*n.b, opts);
    case TFilterNode::Not:
      return !EvalNode(*n.a, opts);
    case TFilterNode::IsNull:
      // `negate` inverts the test: for a null field under IS NOT NULL this is true != true, hence
      // false.
      return n.a->field->IsNull() != n.negate;
    case TFilterNode::Field:
      return n.field->AsBoolean();
    case TFilterNode::Bool:
      return n.number != 0;
    // Parsing refuses these as conditions; the cases complete the switch.
    case TFilterNode::String:
    case TFilterNode::Number:
      return false;
    case TFilterNode::Cmp:
      break;
  }
  const TFilterNode& a = *n.a;
  const TFilterNode& b = *n.b;
  if (a.kind == TFilterNode::Field && b.kind == TFilterNode::Field) {
    TField* x = a.field;
    TField* y = b.field;
    if (NumericLike(x->DataType()) && NumericLike(y->DataType())) {
      if (x->IsNull() || y->IsNull()) return false;
      return Compare(Cmp3(FieldNumber(x), FieldNumber(y)), n.text);
    }
    bool xs = IsStringType(x->DataType()), ys = IsStringType(y->DataType());
    // Only text fields may go on without a value here; a missing value of another type ends the
    // comparison, even for "<>".
    if ((!xs && x->IsNull()) || (!ys && y->IsNull())) return false;
    return Compare(CompareText3(x->AsString(), y->AsString(), ci), n.text);
  }
  if (a.kind == TFilterNode::Field || b.kind == TFilterNode::Field) {
    const TFilterNode& fn = a.kind == TFilterNode::Field ? a : b;
    const TFilterNode& ln = a.kind == TFilterNode::Field ? b : a;
    std::string op = a.kind == TFilterNode::Field ? n.text : Flip(n.text);
    TField* f = fn.field;
    if (NumericLike(f->DataType())) {
      if (f->IsNull()) return false;
      // `lit_num` was converted once by BindNode, so no text is parsed per row.
      return Compare(Cmp3(FieldNumber(f), n.lit_num), op);
    }
    // Text comparison; no value reads as the empty text.
    std::string fv = f->IsNull() ? std::string() : f->AsString();
    std::string lv = LiteralText(ln);
    // Only a text literal against a field gets here, and either side may hold it, as Flip keeps
    // "=" and "<>". Ordering operators treat the star as an ordinary character.
    if (ln.kind == TFilterNode::String && (op == "=" || op == "<>") && !lv.empty() && lv.back() == '*') {
      // 'O-00*' leaves the prefix O-00, so O-003 matches. A lone '*' leaves an empty prefix, which
      // matches any value, a missing one included.
      std::string prefix = lv.substr(0, lv.size() - 1);
      bool match = fv.size() >= prefix.size() &&
                   (ci ? SameText(fv.substr(0, prefix.size()), prefix) : fv.compare(0, prefix.size(), prefix) == 0);
      return op == "=" ? match : !match;
    }
    return Compare(CompareText3(fv, lv, ci), op);
  }
  // Two literals.
  if ((a.kind == TFilterNode::Number || a.kind == TFilterNode::Bool) &&
      (b.kind == TFilterNode::Number || b.kind == TFilterNode::Bool))
    return Compare(Cmp3(a.number, b.number), n.text);
  // At least one side is a text here, so both compare as written: 1 = '1' holds, 1 = '1.0' does
  // not.
  return Compare(CompareText3(a.text, b.text, ci), n.text);
}

// Children are bound before their comparison is examined, because converting a literal needs the
// type of the bound field beside it.
void BindNode(TFilterNode& n, const TDataSet& ds) {
  if (n.kind == TFilterNode::Field) {
    n.field = ds.FindField(n.text);
    if (!n.field) throw DataSetError(ds, FieldText(n.text) + " not found");
  }
  if (n.a) BindNode(*n.a, ds);
  if (n.b) BindNode(*n.b, ds);
  if (n.kind == TFilterNode::Cmp) {
    bool fa = n.a->kind == TFilterNode::Field, fb = n.b->kind == TFilterNode::Field;
    // Exactly one side is a field. Two fields or two literals have nothing to convert.
    if (fa != fb) {
      const TFilterNode& fn = fa ? *n.a : *n.b;
      const TFilterNode& ln = fa ? *n.b : *n.a;
      if (NumericLike(fn.field->DataType())) {
        // A literal that cannot be converted is refused at binding, before any row is judged; '0'
        // beside an integer field is stored as 0.
        n.lit_ok = ConvertLiteral(ln, fn.field, n.lit_num);
        if (!n.lit_ok)
          throw EDatabaseError("Filter: '" + ln.text + "' is not a valid value for field '" + fn.field->FieldName() +
                               "' (" + FieldTypeName(fn.field->DataType()) + ")");
      }
    }
  } else if (n.kind == TFilterNode::Field) {
    // A bare field used as a condition must be Boolean; checked by the caller's shape.
  }
}

// Descends only through OR, AND and NOT. It stops at comparisons and IS NULL, whose fields may
// have any type.
void CheckBareFields(const TFilterNode& n) {
  switch (n.kind) {
    case TFilterNode::Or:
    case TFilterNode::And:
      CheckBareFields(*n.a);
      CheckBareFields(*n.b);
      break;
    case TFilterNode::Not:
      CheckBareFields(*n.a);
      break;
    case TFilterNode::Field:
      if (n.field->DataType() != ftBoolean)
        throw EDatabaseError("Filter: field '" + n.field->FieldName() + "' is not a condition");
      break;
    default:
      break;
  }
}

}  // namespace

std::shared_ptr<TFilterNode> ParseFilter(std::string_view text) { return Parser(text).Parse(); }

void BindFilter(TFilterNode& node, const TDataSet& dataset) {
  // Must come first: the check below reads the types of the fields that binding resolves.
  BindNode(node, dataset);
  CheckBareFields(node);
}

bool EvalFilter(const TFilterNode& node, TFilterOptions options) { return EvalNode(node, options); }
