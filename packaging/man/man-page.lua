-- Makes a manual page of a page of docs/ (pandoc -f gfm -t man):
--   the page's title and what comes before its first section are for readers
--   of the docs only; the manual page starts with NAME, from the metadata
--   field `name` ("halvor-cli - write firmware ...");
--   its sections (##) become the page's sections, upper case, and its
--   subsections (###) the subsections;
--   a link to another page of docs/ or to a section keeps its text only:
--   an installed manual page has no docs/ beside it;
--   a bullet list whose every item starts with `--option`: (or `0`:) is the
--   list of options it reads as, one tagged paragraph each;
--   a code block stands at the paragraph's indent;
--   a table's columns are as wide as their longest words ask, the last one
--   taking the rest, so that names are not broken in a narrow column; the
--   text is set ragged right.

local function is_relative(target)
  return not target:match('^%a[%w+.-]*:')
end

function Link(link)
  if is_relative(link.target) then
    return link.content
  end
end

-- The term of an item "`-q`, `--quiet`: text": the inlines before the first
-- ':' that follows a code span, and the rest of the item's first block.
local function split_term(block)
  if block.t ~= 'Plain' and block.t ~= 'Para' then
    return nil
  end
  local inlines = block.content
  if #inlines < 2 or inlines[1].t ~= 'Code' then
    return nil
  end
  for i = 2, #inlines do
    local el = inlines[i]
    if el.t == 'Str' and el.text:sub(-1) == ':' and inlines[i - 1].t == 'Code' then
      local term = pandoc.List()
      for j = 1, i - 1 do
        term:insert(inlines[j])
      end
      if el.text ~= ':' then
        term:insert(pandoc.Str(el.text:sub(1, -2)))
      end
      local rest = pandoc.List()
      local first = i + 1
      if inlines[first] and (inlines[first].t == 'Space' or inlines[first].t == 'SoftBreak') then
        first = first + 1
      end
      for j = first, #inlines do
        rest:insert(inlines[j])
      end
      return term, rest
    elseif el.t ~= 'Code' and not (el.t == 'Str' and el.text == ',') and el.t ~= 'Space' then
      return nil
    end
  end
  return nil
end

function BulletList(list)
  local items = pandoc.List()
  for _, item in ipairs(list.content) do
    if #item == 0 then
      return nil
    end
    local term, rest = split_term(item[1])
    if not term then
      return nil
    end
    local definition = pandoc.List({pandoc.Plain(rest)})
    for k = 2, #item do
      definition:insert(item[k])
    end
    items:insert({term, {definition}})
  end
  return pandoc.DefinitionList(items)
end

-- A code block at the paragraph's own indent (pandoc indents it further,
-- which pushes a synopsis or an example off an 80-column terminal).
function CodeBlock(block)
  local lines = {}
  for line in (block.text .. '\n'):gmatch('(.-)\n') do
    line = line:gsub('\\', '\\e')
    if line:match("^[.']") then
      line = '\\&' .. line
    end
    table.insert(lines, line)
  end
  return pandoc.RawBlock('man', '.PP\n.nf\n\\f[C]\n' .. table.concat(lines, '\n') ..
    '\n\\f[R]\n.fi')
end

-- The longest word of each column sets its share of the page's width.
function Table(tbl)
  local longest = {}
  local function measure(rows)
    for _, row in ipairs(rows) do
      for i, cell in ipairs(row.cells) do
        for word in pandoc.utils.stringify(cell.contents):gmatch('%S+') do
          longest[i] = math.max(longest[i] or 4, #word)
        end
      end
    end
  end
  measure(tbl.head.rows)
  for _, body in ipairs(tbl.bodies) do
    measure(body.body)
  end
  local n = #tbl.colspecs
  local used = 0
  for i = 1, n - 1 do
    local width = ((longest[i] or 4) + 3) / 72
    tbl.colspecs[i] = {tbl.colspecs[i][1], width}
    used = used + width
  end
  tbl.colspecs[n] = {tbl.colspecs[n][1], math.max(0.3, 0.88 - used)}
  return tbl
end

local function upper(inlines)
  return pandoc.walk_inline(pandoc.Span(inlines), {
    Str = function(s) return pandoc.Str(pandoc.text.upper(s.text)) end,
    Code = function(c) return pandoc.Str(pandoc.text.upper(c.text)) end,
  }).content
end

function Pandoc(doc)
  local blocks = pandoc.List()
  local started = false
  for _, block in ipairs(doc.blocks) do
    if block.t == 'Header' and block.level == 2 then
      started = true
    end
    if started then
      if block.t == 'Header' then
        if block.level == 2 then
          block = pandoc.Header(1, upper(block.content))
        else
          block = pandoc.Header(block.level - 1, block.content)
        end
      end
      blocks:insert(block)
    end
  end
  local name = pandoc.utils.stringify(doc.meta.name or '')
  -- Ragged right: the page is full of long option names and paths, which
  -- justified lines (and narrow table columns) cannot fit without gaps.
  blocks:insert(1, pandoc.RawBlock('man', '.ad l'))
  blocks:insert(2, pandoc.Header(1, 'NAME'))
  blocks:insert(3, pandoc.Para({pandoc.Str(name)}))
  return pandoc.Pandoc(blocks, doc.meta)
end
