-- Simple class with a metatable
local Account = {}
Account.__index = Account

--[[ constructor ]]
function Account.new(balance)
  local self = setmetatable({}, Account)
  self.balance = balance or 0
  return self
end

function Account:deposit(v)
  if v <= 0 then error("invalid amount") end
  self.balance = self.balance + v
end

local a = Account.new(100)
a:deposit(25.5)
print(string.format("balance: %.2f €", a.balance))
