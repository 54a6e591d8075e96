-- Every request asks for a page not asked for before: each thread counts, and the threads'
-- counts never meet, so the page cache makes, keeps and evicts a page for each request.
local threads = 0

function setup(thread)
  thread:set("first", threads)
  threads = threads + 1
end

local sent = 0

request = function()
  sent = sent + 1
  return wrk.format("GET", wrk.path .. "?id=" .. (sent * 1024 + first))
end
