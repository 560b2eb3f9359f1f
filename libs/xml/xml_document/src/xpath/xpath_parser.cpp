/*
 * Turns a list of tokens into an expression tree. Control falls from the loosest operator, or,
 * through and, equality, relational, additive and multiplicative to unary minus, union and paths,
 * and starts again at the top inside parentheses, predicates and function arguments. The methods
 * share one read position and one nesting count, and hand finished subtrees back to their callers.
 * What a node asks of its context is worked out bottom-up, so a node goes through made() after its
 * parts are in place. Types are checked on the way up as well, wherever the grammar needs a
 * node-set.
 */
#include "xpath_parser.h"

#include "xpath_refusal.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

namespace korvo::plugin::xml::xpath {
namespace {

// The 64th open level is accepted and the 65th refused: a name in 64 pairs of parentheses parses,
// in 65 it does not.
constexpr std::size_t maxDepth = 64;

struct FunctionSignature {
    std::u16string_view name;
    Function function;
    // Both bounds are inclusive: substring, with 2 and 3, takes two or three arguments.
    std::size_t least;
    std::size_t most;
    Type result;
    // Checked against a single argument if there is one, so name() passes while name(1) is
    // malformed.
    bool nodeSetArgument;
    bool ofContextNode;  // without an argument, takes the context node as its argument
};

// No upper bound: no count is greater than SIZE_MAX, so concat takes two arguments or more.
constexpr std::size_t any = SIZE_MAX;
// One row for each function, in the order of Function.
constexpr FunctionSignature functions[] = {
    {u"last", Function::last, 0, 0, Type::number, false, false},
    {u"position", Function::position, 0, 0, Type::number, false, false},
    {u"count", Function::count, 1, 1, Type::number, true, false},
    {u"id", Function::id, 1, 1, Type::nodeSet, false, false},
    {u"local-name", Function::localName, 0, 1, Type::string, true, true},
    {u"namespace-uri", Function::namespaceUri, 0, 1, Type::string, true, true},
    {u"name", Function::name, 0, 1, Type::string, true, true},
    {u"string", Function::string, 0, 1, Type::string, false, true},
    {u"concat", Function::concat, 2, any, Type::string, false, false},
    {u"starts-with", Function::startsWith, 2, 2, Type::boolean, false, false},
    {u"contains", Function::contains, 2, 2, Type::boolean, false, false},
    {u"substring-before", Function::substringBefore, 2, 2, Type::string, false, false},
    {u"substring-after", Function::substringAfter, 2, 2, Type::string, false, false},
    {u"substring", Function::substring, 2, 3, Type::string, false, false},
    {u"string-length", Function::stringLength, 0, 1, Type::number, false, true},
    {u"normalize-space", Function::normalizeSpace, 0, 1, Type::string, false, true},
    {u"translate", Function::translate, 3, 3, Type::string, false, false},
    {u"boolean", Function::boolean, 1, 1, Type::boolean, false, false},
    {u"not", Function::notFunction, 1, 1, Type::boolean, false, false},
    {u"true", Function::trueFunction, 0, 0, Type::boolean, false, false},
    {u"false", Function::falseFunction, 0, 0, Type::boolean, false, false},
    {u"lang", Function::lang, 1, 1, Type::boolean, false, false},
    {u"number", Function::number, 0, 1, Type::number, false, true},
    {u"sum", Function::sum, 1, 1, Type::number, true, false},
    {u"floor", Function::floor, 1, 1, Type::number, false, false},
    {u"ceiling", Function::ceiling, 1, 1, Type::number, false, false},
    {u"round", Function::round, 1, 1, Type::number, false, false},
};

// signatureOf indexes the table by the enumerator's value, so a row out of place would silently
// give one function the argument rules of another.
static_assert(oneRowPerFunction(functions), "a function without its signature, or out of the order of Function");

const FunctionSignature& signatureOf(Function function) {
    return functions[static_cast<std::size_t>(function)];
}

Axis axisOf(const std::u16string& name, std::size_t at) {
    static constexpr std::pair<std::u16string_view, Axis> axes[] = {
        {u"ancestor", Axis::ancestor},
        {u"ancestor-or-self", Axis::ancestorOrSelf},
        {u"attribute", Axis::attribute},
        {u"child", Axis::child},
        {u"descendant", Axis::descendant},
        {u"descendant-or-self", Axis::descendantOrSelf},
        {u"following", Axis::following},
        {u"following-sibling", Axis::followingSibling},
        {u"namespace", Axis::namespaces},
        {u"parent", Axis::parent},
        {u"preceding", Axis::preceding},
        {u"preceding-sibling", Axis::precedingSibling},
        {u"self", Axis::self},
    };
    for (const auto& [spelling, axis] : axes) {
        if (name == spelling) {
            return axis;
        }
    }
    // No axis has this spelling. The position is that of the axis name, not of the colons after
    // it.
    malformed(at);
}

// The step that // stands for, put before the step written after it. In //a[1] the predicate
// therefore belongs to the a step and counts within each parent, not over the whole document.
Step descendantOrSelfNode() {
    Step step;
    step.axis = Axis::descendantOrSelf;
    return step;
}

// What the expression asks of its context, from what its parts ask: the predicates of its steps and filters have
// contexts of their own.
void noteContext(Expr& expression) {
    switch (expression.kind) {
        case Expr::Kind::path:
            // The start of a path decides: a/b needs the context node, /a/b does not, and
            // id('x')/b asks what its filter id('x') asks. The steps are not consulted, so
            // a[position() = 1] leaves usesPosition false.
            expression.usesNode = expression.filter ? expression.filter->usesNode : !expression.absolute;
            expression.usesPosition = expression.filter && expression.filter->usesPosition;
            return;
        case Expr::Kind::function:
            expression.usesPosition =
                expression.function == Function::last || expression.function == Function::position;
            // lang reads the context node although it has an argument. string() reads it because
            // the argument is left out, while string(a) gets the flag from its operand in the loop
            // below.
            expression.usesNode = expression.function == Function::lang ||
                                  (expression.operands.empty() && signatureOf(expression.function).ofContextNode);
            break;
        default:
            break;
    }
    // One level down is enough, since the operands were noted when they were made. The flags are
    // or-ed in, so the chain of position() + 1 uses the position because its first operand does.
    for (const ExprPtr& operand : expression.operands) {
        expression.usesNode = expression.usesNode || operand->usesNode;
        expression.usesPosition = expression.usesPosition || operand->usesPosition;
    }
}

// Recursive descent over XPath 1.0's grammar. Chains of one precedence are read in a loop into one node, and every
// level of nesting is counted as it opens, so that the parser recurses only as deep as the bound lets it.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    ExprPtr whole() {
        ExprPtr result = expression();
        // A complete expression may end before the tokens do: in (a)) the second closing
        // parenthesis is left over and makes the whole malformed.
        if (peek() != Token::Kind::end) {
            malformed(token().at);
        }
        return result;
    }

private:
    using K = Token::Kind;

    // One level of nesting for its lifetime.
    class Level {
    public:
        explicit Level(Parser& parser) : parser_(parser) {
            // Counted before the content of the level is read, so the refusal comes before the
            // recursion goes any deeper.
            if (++parser_.depth_ > maxDepth) {
                refuse("XPath nested deeper than " + std::to_string(maxDepth));
            }
        }
        ~Level() { --parser_.depth_; }
        // A copy would lower the depth a second time when destroyed, and the bound would then let
        // deeper nesting through.
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;

    private:
        Parser& parser_;
    };

    const Token& token() const { return tokens_[at_]; }
    K peek() const { return tokens_[at_].kind; }
    // Stops at the last token and returns it again, so at_ stays a valid index however often this
    // is called. That needs at least one token, and an end token in last place for whole() to
    // succeed. The returned reference outlives later calls because tokens_ is not modified during
    // the parse.
    const Token& take() { return tokens_[at_ < tokens_.size() - 1 ? at_++ : at_]; }
    void expect(K kind) {
        if (peek() != kind) {
            malformed(token().at);
        }
        take();
    }

    // Call it once operands, filter and steps are filled in: the flags are computed here from what
    // the node holds, and parts added later would not be counted.
    static ExprPtr made(ExprPtr expression) {
        noteContext(*expression);
        return expression;
    }

    ExprPtr expression() { return orExpression(); }

    static std::optional<Operator> operatorOf(const Token& token) {
        if (token.kind == K::operatorName) {
            // Any operator name other than or, and and div counts as mod, so this relies on the
            // lexer to give this kind to those four words alone.
            return token.text == u"or"    ? Operator::orOp
                   : token.text == u"and" ? Operator::andOp
                   : token.text == u"div" ? Operator::div
                                          : Operator::mod;
        }
        static constexpr std::pair<K, Operator> symbols[] = {
            {K::equal, Operator::eq},       {K::notEqual, Operator::ne}, {K::less, Operator::lt},
            {K::lessOrEqual, Operator::le}, {K::greater, Operator::gt},  {K::greaterOrEqual, Operator::ge},
            {K::plus, Operator::add},       {K::minus, Operator::sub},   {K::multiply, Operator::mul}};
        for (const auto& [kind, op] : symbols) {
            if (kind == token.kind) {
                return op;
            }
        }
        return std::nullopt;
    }

    // One precedence level: operands of `next` joined by the level's operators.
    template <typename Next>
    ExprPtr chain(std::initializer_list<Operator> level, Type type, Next next) {
        // operators[i] joins operands[i] and operands[i + 1]: 7 - 2 - 1 becomes the operands 7, 2,
        // 1 with two sub operators, in one node and without recursion for its length.
        ExprPtr first = (this->*next)();
        auto chained = std::make_unique<Expr>();
        chained->kind = Expr::Kind::chain;
        chained->type = type;
        chained->operands.push_back(std::move(first));
        for (;;) {
            const std::optional<Operator> op = operatorOf(token());
            // An operator of another level stays unread for a caller: in 1 + 2 = 3 the additive
            // level stops at the equals sign, and equality takes it.
            if (!op || std::find(level.begin(), level.end(), *op) == level.end()) {
                break;
            }
            take();
            chained->operators.push_back(*op);
            chained->operands.push_back((this->*next)());
        }
        // Without an operator the operand goes up unchanged and keeps its own type. The argument
        // of count(a) passes through all these levels and must still be a node-set at the end, not
        // a boolean.
        if (chained->operators.empty()) {
            return std::move(chained->operands.front());
        }
        return made(std::move(chained));
    }

    ExprPtr orExpression() { return chain({Operator::orOp}, Type::boolean, &Parser::andExpression); }
    ExprPtr andExpression() { return chain({Operator::andOp}, Type::boolean, &Parser::equality); }
    ExprPtr equality() { return chain({Operator::eq, Operator::ne}, Type::boolean, &Parser::relational); }
    ExprPtr relational() {
        return chain({Operator::lt, Operator::le, Operator::gt, Operator::ge}, Type::boolean, &Parser::additive);
    }
    ExprPtr additive() { return chain({Operator::add, Operator::sub}, Type::number, &Parser::multiplicative); }
    ExprPtr multiplicative() {
        return chain({Operator::mul, Operator::div, Operator::mod}, Type::number, &Parser::unary);
    }

    // A unary minus is a level until its operand ends.
    ExprPtr unary() {
        // The operand is again a unary expression, so --1 makes two negations and opens two
        // levels. A minus binds looser than the bar and tighter than the multiplication sign: -a |
        // b negates the union, -a * b multiplies by the negated a.
        if (peek() != K::minus) {
            return unionExpression();
        }
        take();
        const Level level(*this);
        auto negation = std::make_unique<Expr>();
        negation->kind = Expr::Kind::negation;
        negation->type = Type::number;
        negation->operands.push_back(unary());
        return made(std::move(negation));
    }

    ExprPtr unionExpression() {
        const std::size_t start = token().at;
        ExprPtr first = pathExpression();
        if (peek() != K::bar) {
            return first;
        }
        auto joined = std::make_unique<Expr>();
        joined->kind = Expr::Kind::unionOp;
        joined->type = Type::nodeSet;
        joined->operands.push_back(std::move(first));
        while (peek() == K::bar) {
            take();
            joined->operands.push_back(pathExpression());
        }
        // Checked after all operands are read, and reported at the start of the union: a | 1 is
        // malformed at the position of a.
        for (const ExprPtr& operand : joined->operands) {
            if (operand->type != Type::nodeSet) {
                malformed(start);
            }
        }
        return made(std::move(joined));
    }

    bool stepStart() const {
        const K kind = peek();
        return kind == K::dot || kind == K::dotDot || kind == K::at || kind == K::axisName || kind == K::nameTest ||
               kind == K::nodeType;
    }

    ExprPtr pathExpression() {
        auto path = std::make_unique<Expr>();
        path->kind = Expr::Kind::path;
        path->type = Type::nodeSet;
        if (peek() == K::slash) {
            take();
            path->absolute = true;
            // A slash alone is the root, so a step is read just where one can start. In / | a the
            // bar follows, and the path stays without steps.
            if (stepStart()) {
                relativePath(path->steps);
            }
            return made(std::move(path));
        }
        if (peek() == K::slashSlash) {
            take();
            path->absolute = true;
            path->steps.push_back(descendantOrSelfNode());
            // Unlike a single slash, // needs a step after it: without one nodeTest meets a token
            // that is neither a name nor a node type, and fails.
            relativePath(path->steps);
            return made(std::move(path));
        }
        if (stepStart()) {
            relativePath(path->steps);
            return made(std::move(path));
        }
        const std::size_t start = token().at;
        ExprPtr primary = primaryExpression();
        // Brackets here filter the whole result of the primary: (//a)[1] is one node at most,
        // while in //a[1] it is step() that reads the predicate.
        while (peek() == K::leftBracket) {
            path->filterPredicates.push_back(predicate());
        }
        if (peek() == K::slash || peek() == K::slashSlash) {
            if (take().kind == K::slashSlash) {
                path->steps.push_back(descendantOrSelfNode());
            }
            relativePath(path->steps);
        }
        // With nothing added, the primary is returned unwrapped, which is how numbers, strings and
        // boolean calls get through without being node-sets.
        if (path->filterPredicates.empty() && path->steps.empty()) {
            return primary;
        }
        // Filtering and stepping need a node-set to start from, so 'x'[1] is malformed at the
        // position of the literal.
        if (primary->type != Type::nodeSet) {
            malformed(start);
        }
        path->filter = std::move(primary);
        return made(std::move(path));
    }

    void relativePath(std::vector<Step>& steps) {
        steps.push_back(step());
        while (peek() == K::slash || peek() == K::slashSlash) {
            // a//b gives three steps: a, the inserted one, and b.
            if (take().kind == K::slashSlash) {
                steps.push_back(descendantOrSelfNode());
            }
            steps.push_back(step());
        }
    }

    Step step() {
        Step step;
        // The abbreviated steps return before predicates are read, as the grammar allows none
        // here: in .[1] the bracket stays unread and the parse fails on it.
        if (peek() == K::dot || peek() == K::dotDot) {
            step.axis = take().kind == K::dot ? Axis::self : Axis::parent;
            return step;
        }
        if (peek() == K::at) {
            take();
            step.axis = Axis::attribute;
        } else if (peek() == K::axisName) {
            const Token& axis = take();
            step.axis = axisOf(axis.text, axis.at);
            expect(K::colons);
        }
        step.test = nodeTest();
        while (peek() == K::leftBracket) {
            step.predicates.push_back(predicate());
        }
        return step;
    }

    NodeTest nodeTest() {
        NodeTest test;
        const Token& name = take();
        if (name.kind == K::nameTest) {
            const std::size_t colon = name.text.find(u':');
            // The order of the tests matters, since a lone * has no colon and p:* would otherwise
            // pass for a name. p:* gives the prefix p, p:a gives the prefix p and the local name
            // a, and a plain a leaves the prefix empty.
            if (name.text == u"*") {
                test.kind = NodeTest::Kind::anyName;
            } else if (colon != std::u16string::npos && name.text.compare(colon, 2, u":*") == 0) {
                test.kind = NodeTest::Kind::namespaceName;
                test.prefix = name.text.substr(0, colon);
            } else {
                test.kind = NodeTest::Kind::name;
                test.prefix = colon == std::u16string::npos ? std::u16string() : name.text.substr(0, colon);
                test.local = colon == std::u16string::npos ? name.text : name.text.substr(colon + 1);
            }
            return test;
        }
        if (name.kind != K::nodeType) {
            malformed(name.at);
        }
        const Level level(*this);
        expect(K::leftParenthesis);
        if (name.text == u"processing-instruction") {
            test.kind = NodeTest::Kind::processingInstruction;
            // processing-instruction('x') keeps x in local. The other node types must have empty
            // parentheses.
            if (peek() == K::literal) {
                test.local = take().text;
            }
        } else {
            test.kind = name.text == u"node"   ? NodeTest::Kind::node
                        : name.text == u"text" ? NodeTest::Kind::text
                                               : NodeTest::Kind::comment;
        }
        expect(K::rightParenthesis);
        return test;
    }

    ExprPtr predicate() {
        // The level ends with the predicate, so a[1][2] is one level deep, while a[b[1]] is two.
        const Level level(*this);
        expect(K::leftBracket);
        ExprPtr condition = expression();
        expect(K::rightBracket);
        return condition;
    }

    ExprPtr primaryExpression() {
        auto primary = std::make_unique<Expr>();
        const Token& first = take();
        switch (first.kind) {
            // Parentheses leave no node of their own: the inner expression keeps its type, so (a |
            // b)/c can still step from a node-set.
            case K::leftParenthesis: {
                const Level level(*this);
                ExprPtr inner = expression();
                expect(K::rightParenthesis);
                return inner;
            }
            case K::literal:
                primary->kind = Expr::Kind::literal;
                primary->type = Type::string;
                primary->text = first.text;
                return primary;
            case K::number:
                primary->kind = Expr::Kind::number;
                primary->type = Type::number;
                primary->value = first.number;
                return primary;
            case K::variable:
                // refuse does not return, so control does not run on into the next case.
                refuse("XPath form not supported: variables");
            case K::functionName:
                return functionCall(first);
            default:
                malformed(first.at);
        }
    }

    ExprPtr functionCall(const Token& name) {
        const FunctionSignature* signature = nullptr;
        for (const FunctionSignature& candidate : functions) {
            // The loop runs to the end, but the names in the table differ, so one row at most can
            // match.
            signature = candidate.name == name.text ? &candidate : signature;
        }
        if (signature == nullptr) {
            refuse("XPath function unknown: ", name.text);
        }
        // One level covers all arguments together: concat('a', 'b', 'c') is one deep, and it is
        // calls within calls that add up.
        const Level level(*this);
        auto call = std::make_unique<Expr>();
        call->kind = Expr::Kind::function;
        call->type = signature->result;
        call->function = signature->function;
        call->text = name.text;
        expect(K::leftParenthesis);
        if (peek() != K::rightParenthesis) {
            call->operands.push_back(expression());
            while (peek() == K::comma) {
                take();
                call->operands.push_back(expression());
            }
        }
        expect(K::rightParenthesis);
        const std::size_t count = call->operands.size();
        // The count is tested before the type, and front() is reached with exactly one argument,
        // so an empty operand list is not read.
        if (count < signature->least || count > signature->most ||
            (signature->nodeSetArgument && count == 1 && call->operands.front()->type != Type::nodeSet)) {
            malformed(name.at);
        }
        return made(std::move(call));
    }

    std::vector<Token> tokens_;
    std::size_t at_ = 0;
    std::size_t depth_ = 0;
};

}  // namespace

ExprPtr parseTokens(std::vector<Token> tokens) {
    // A new Parser for each expression, so position and depth start at zero.
    return Parser(std::move(tokens)).whole();
}

}  // namespace korvo::plugin::xml::xpath
