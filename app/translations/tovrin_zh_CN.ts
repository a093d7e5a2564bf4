<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>ClientExpressionFilter</name>
    <message>
        <source>表达式第 %1 个字符处有误: %2</source>
        <translation>表达式第 %1 个字符处有误: %2</translation>
    </message>
</context>
<context>
    <name>ClientTableAccessible</name>
    <message>
        <source>已选</source>
        <translation>已选</translation>
    </message>
    <message>
        <source>未选</source>
        <translation>未选</translation>
    </message>
</context>
<context>
    <name>StatusText</name>
    <message>
        <source>客户端 %1 · 核心 %2 · 已选 %3 · 扫描 %4 · 应答 %5</source>
        <translation>客户端 %1 · 核心 %2 · 已选 %3 · 扫描 %4 · 应答 %5</translation>
    </message>
    <message>
        <source> · 无响应 %1</source>
        <translation> · 无响应 %1</translation>
    </message>
    <message>
        <source> · 已验证 %1</source>
        <translation> · 已验证 %1</translation>
    </message>
    <message>
        <source> · 指令签名</source>
        <translation> · 指令签名</translation>
    </message>
    <message>
        <source> · 显示 %1 / %2</source>
        <translation> · 显示 %1 / %2</translation>
    </message>
</context>
<context>
    <name>TClientRowMenu</name>
    <message>
        <source>客户端</source>
        <translation>客户端</translation>
    </message>
    <message>
        <source>重启此客户端</source>
        <translation>重启此客户端</translation>
    </message>
    <message>
        <source>关掉此客户端…</source>
        <translation>关掉此客户端…</translation>
    </message>
    <message>
        <source>取消待执行的指令</source>
        <translation>取消待执行的指令</translation>
    </message>
    <message>
        <source>静默 2 小时</source>
        <translation>静默 2 小时</translation>
    </message>
    <message>
        <source>复制地址</source>
        <translation>复制地址</translation>
    </message>
    <message>
        <source>复制名称</source>
        <translation>复制名称</translation>
    </message>
    <message>
        <source>详情…</source>
        <translation>详情…</translation>
    </message>
</context>
<context>
    <name>TConfirmDialog</name>
    <message>
        <source>向 %1 个客户端发送“关掉”指令? 它们将会结束运行。</source>
        <translation>向 %1 个客户端发送“关掉”指令? 它们将会结束运行。</translation>
    </message>
    <message>
        <source>向 %1 个客户端发送“重启”指令?</source>
        <translation>向 %1 个客户端发送“重启”指令?</translation>
    </message>
    <message>
        <source>每个客户端在空闲时收到它。</source>
        <translation>每个客户端在空闲时收到它。</translation>
    </message>
    <message>
        <source>确认关掉</source>
        <translation>确认关掉</translation>
    </message>
    <message>
        <source>确认重启</source>
        <translation>确认重启</translation>
    </message>
    <message>
        <source>目标 (%1 个)</source>
        <translation>目标 (%1 个)</translation>
    </message>
    <message>
        <source>不再询问</source>
        <translation>不再询问</translation>
    </message>
    <message>
        <source>发送</source>
        <translation>发送</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>THistoryLink</name>
    <message>
        <source>不记录历史: %1</source>
        <translation>不记录历史: %1</translation>
    </message>
</context>
<context>
    <name>TLogFeed</name>
    <message>
        <source>%1 damaged datagrams from %2 in the last minute</source>
        <translation>最近一分钟内来自 %2 的损坏数据报 %1 个</translation>
    </message>
    <message>
        <source>%1 datagrams with a wrong sender from %2 in the last minute</source>
        <translation>最近一分钟内来自 %2 的发送者不符的数据报 %1 个</translation>
    </message>
    <message>
        <source>%1 datagrams from %2 declaring another address in the last minute</source>
        <translation>最近一分钟内来自 %2 但声明了其他地址的数据报 %1 个</translation>
    </message>
    <message>
        <source>%1 socket errors about %2 in the last minute</source>
        <translation>最近一分钟内关于 %2 的套接字错误 %1 次</translation>
    </message>
    <message>
        <source>%1 failed sends to %2 in the last minute</source>
        <translation>最近一分钟内发往 %2 的发送失败 %1 次</translation>
    </message>
    <message>
        <source>%1 messages to the refused destination %2 in the last minute</source>
        <translation>最近一分钟内发往被拒绝的目标 %2 的信息 %1 条</translation>
    </message>
    <message>
        <source>%1 connection warnings &quot;%2&quot; in the last minute</source>
        <translation>最近一分钟内连接警告“%2” %1 次</translation>
    </message>
    <message>
        <source>%1 lines about %2 held back by the connection in the last minute</source>
        <translation>最近一分钟内连接压下的关于 %2 的日志行 %1 条</translation>
    </message>
    <message>
        <source>the socket</source>
        <translation>套接字</translation>
    </message>
    <message>
        <source>sources beyond the first %1</source>
        <translation>前 %1 个来源以外的来源</translation>
    </message>
    <message>
        <source>no answer before the tick</source>
        <translation>在周期到来前没有应答</translation>
    </message>
    <message>
        <source>refused by its host</source>
        <translation>被其主机拒绝</translation>
    </message>
    <message>
        <source>another share directory was chosen</source>
        <translation>已选择另一个共享的目录</translation>
    </message>
    <message>
        <source>, </source>
        <translation>、</translation>
    </message>
    <message>
        <source> and %1 more</source>
        <translation> 等另外 %1 个</translation>
    </message>
    <message>
        <source>Client found: %1, %2, %3, %4 cores, %5</source>
        <translation>发现客户端: %1, %2, %3, %4 个核心, %5</translation>
    </message>
    <message>
        <source>name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>OS</source>
        <translation>OS</translation>
    </message>
    <message>
        <source>CPU</source>
        <translation>CPU</translation>
    </message>
    <message>
        <source>cores</source>
        <translation>核心</translation>
    </message>
    <message>
        <source>location</source>
        <translation>位置</translation>
    </message>
    <message>
        <source>Client changed: %1: %2</source>
        <translation>客户端已变更: %1: %2</translation>
    </message>
    <message>
        <source>Client not responding: %1, %2; asked again</source>
        <translation>客户端无响应: %1, %2; 已再次询问</translation>
    </message>
    <message>
        <source>Client responding again: %1</source>
        <translation>客户端重新响应: %1</translation>
    </message>
    <message>
        <source>%1... (%2 characters)</source>
        <translation>%1... (共 %2 个字符)</translation>
    </message>
    <message>
        <source>Command %1 (%2) with parameter %3 sent to %4 %5</source>
        <translation>指令 %1 (%2), 参数 %3, 已发送至 %4 %5</translation>
    </message>
    <message>
        <source>signed</source>
        <translation>已签名</translation>
    </message>
    <message>
        <source>unsigned</source>
        <translation>未签名</translation>
    </message>
    <message>
        <source>client</source>
        <translation>个客户端</translation>
    </message>
    <message>
        <source>clients</source>
        <translation>个客户端</translation>
    </message>
    <message>
        <source>: </source>
        <translation>: </translation>
    </message>
    <message>
        <source>; %1 of them not responding: %2</source>
        <translation>; 其中 %1 个无响应: %2</translation>
    </message>
    <message>
        <source>; not sent to %1 (refused by the connection): %2</source>
        <translation>; 未发送至 %1 个 (被连接拒绝): %2</translation>
    </message>
    <message>
        <source>%1 other sources</source>
        <translation>其他 %1 个来源</translation>
    </message>
    <message>
        <source>Client dropped: %1, %2</source>
        <translation>客户端已移除: %1, %2</translation>
    </message>
    <message>
        <source>%1 clients dropped, %2: %3</source>
        <translation>已移除 %1 个客户端, %2: %3</translation>
    </message>
</context>
<context>
    <name>TPendingColumn</name>
    <message>
        <source>待关掉</source>
        <translation>待关掉</translation>
    </message>
    <message>
        <source>待重启</source>
        <translation>待重启</translation>
    </message>
</context>
<context>
    <name>tovrin::TAlertLink</name>
    <message>
        <source>%1 (自 %2 起)</source>
        <translation>%1 (自 %2 起)</translation>
    </message>
    <message>
        <source>已静默</source>
        <translation>已静默</translation>
    </message>
    <message>
        <source>没有状态目录</source>
        <translation>没有状态目录</translation>
    </message>
    <message>
        <source>从控制台静默 2 小时</source>
        <translation>从控制台静默 2 小时</translation>
    </message>
    <message>
        <source>Alerts of %1 silenced until %2 (silence %3)</source>
        <translation>%1 的警报已静默至 %2 (静默 %3)</translation>
    </message>
    <message>
        <source>Alerts of %1 not silenced: %2</source>
        <translation>%1 的警报未静默: %2</translation>
    </message>
    <message>
        <source>%1 个警报</source>
        <translation>%1 个警报</translation>
    </message>
    <message>
        <source>静默 2 小时</source>
        <translation>静默 2 小时</translation>
    </message>
    <message>
        <source>警报</source>
        <translation>警报</translation>
    </message>
    <message>
        <source>无</source>
        <translation>无</translation>
    </message>
</context>
<context>
    <name>tovrin::TClientDetails</name>
    <message>
        <source>客户端名称</source>
        <translation>客户端名称</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>地址</translation>
    </message>
    <message>
        <source>存在文件</source>
        <translation>存在文件</translation>
    </message>
    <message>
        <source>所有者</source>
        <translation>所有者</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>连续未应答</source>
        <translation>连续未应答</translation>
    </message>
    <message>
        <source>首次应答</source>
        <translation>首次应答</translation>
    </message>
    <message>
        <source>上次应答</source>
        <translation>上次应答</translation>
    </message>
    <message>
        <source>应答时间</source>
        <translation>应答时间</translation>
    </message>
    <message>
        <source>已验证</source>
        <translation>已验证</translation>
    </message>
    <message>
        <source>密钥 ID</source>
        <translation>密钥 ID</translation>
    </message>
    <message>
        <source>时钟偏差</source>
        <translation>时钟偏差</translation>
    </message>
    <message>
        <source>CPU 速度</source>
        <translation>CPU 速度</translation>
    </message>
    <message>
        <source>核心</source>
        <translation>核心</translation>
    </message>
    <message>
        <source>OS 版本</source>
        <translation>OS 版本</translation>
    </message>
    <message>
        <source>激活的工作</source>
        <translation>激活的工作</translation>
    </message>
    <message>
        <source>工作队列</source>
        <translation>工作队列</translation>
    </message>
    <message>
        <source>工作完成</source>
        <translation>工作完成</translation>
    </message>
    <message>
        <source>平均工作时间</source>
        <translation>平均工作时间</translation>
    </message>
    <message>
        <source>位置</source>
        <translation>位置</translation>
    </message>
    <message>
        <source>详情</source>
        <translation>详情</translation>
    </message>
    <message>
        <source>日志与指令</source>
        <translation>日志与指令</translation>
    </message>
    <message>
        <source>%1 (已验证)</source>
        <translation>%1 (已验证)</translation>
    </message>
    <message>
        <source>— (应答未签名)</source>
        <translation>— (应答未签名)</translation>
    </message>
    <message>
        <source>快 %1 秒</source>
        <translation>快 %1 秒</translation>
    </message>
    <message>
        <source>慢 %1 秒</source>
        <translation>慢 %1 秒</translation>
    </message>
    <message>
        <source>已不在列表中</source>
        <translation>已不在列表中</translation>
    </message>
    <message>
        <source>响应</source>
        <translation>响应</translation>
    </message>
    <message>
        <source>自 %1 起无响应</source>
        <translation>自 %1 起无响应</translation>
    </message>
    <message>
        <source>是: 应答带有该客户端的签名</source>
        <translation>是: 应答带有该客户端的签名</translation>
    </message>
    <message>
        <source>否</source>
        <translation>否</translation>
    </message>
    <message>
        <source>%1 秒</source>
        <translation>%1 秒</translation>
    </message>
    <message>
        <source>%1 指令 %2, 参数 &quot;%3&quot;</source>
        <translation>%1 指令 %2, 参数 &quot;%3&quot;</translation>
    </message>
    <message>
        <source>详情 - %1</source>
        <translation>详情 - %1</translation>
    </message>
    <message>
        <source>过去 24 小时</source>
        <translation>过去 24 小时</translation>
    </message>
</context>
<context>
    <name>tovrin::TClientFilterBar</name>
    <message>
        <source>全部</source>
        <translation>全部</translation>
    </message>
    <message>
        <source>无响应</source>
        <translation>无响应</translation>
    </message>
    <message>
        <source>已验证</source>
        <translation>已验证</translation>
    </message>
    <message>
        <source>未验证</source>
        <translation>未验证</translation>
    </message>
    <message>
        <source>已选</source>
        <translation>已选</translation>
    </message>
    <message>
        <source>筛选:</source>
        <translation>筛选:</translation>
    </message>
    <message>
        <source>筛选</source>
        <translation>筛选</translation>
    </message>
    <message>
        <source>名称、OS、工作、位置或地址 (Ctrl+F, Esc 清除)</source>
        <translation>名称、OS、工作、位置或地址 (Ctrl+F, Esc 清除)</translation>
    </message>
    <message>
        <source>状态筛选</source>
        <translation>状态筛选</translation>
    </message>
    <message>
        <source>无响应优先</source>
        <translation>无响应优先</translation>
    </message>
    <message>
        <source>无响应的客户端排在最前</source>
        <translation>无响应的客户端排在最前</translation>
    </message>
    <message>
        <source>此版本不支持表达式筛选</source>
        <translation>此版本不支持表达式筛选</translation>
    </message>
</context>
<context>
    <name>tovrin::TClientTableModel</name>
    <message>
        <source>客户端名称</source>
        <translation>客户端名称</translation>
    </message>
    <message>
        <source>CPU 速度</source>
        <translation>CPU 速度</translation>
    </message>
    <message>
        <source>OS 版本</source>
        <translation>OS 版本</translation>
    </message>
    <message>
        <source>激活的工作</source>
        <translation>激活的工作</translation>
    </message>
    <message>
        <source>工作完成</source>
        <translation>工作完成</translation>
    </message>
    <message>
        <source>位置</source>
        <translation>位置</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>地址</translation>
    </message>
    <message>
        <source>核心</source>
        <translation>核心</translation>
    </message>
    <message>
        <source>工作队列</source>
        <translation>工作队列</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>已验证</source>
        <translation>已验证</translation>
    </message>
    <message>
        <source>上次应答</source>
        <translation>上次应答</translation>
    </message>
    <message>
        <source>所有者</source>
        <translation>所有者</translation>
    </message>
    <message>
        <source>应答时间</source>
        <translation>应答时间</translation>
    </message>
    <message>
        <source>待执行</source>
        <translation>待执行</translation>
    </message>
    <message>
        <source>%1 毫秒</source>
        <translation>%1 毫秒</translation>
    </message>
    <message>
        <source>响应</source>
        <translation>响应</translation>
    </message>
    <message>
        <source>无响应</source>
        <translation>无响应</translation>
    </message>
    <message>
        <source>%1 秒前</source>
        <translation>%1 秒前</translation>
    </message>
    <message>
        <source>已验证: 应答带有该客户端的签名</source>
        <translation>已验证: 应答带有该客户端的签名</translation>
    </message>
    <message>
        <source>自 %1 起无响应</source>
        <translation>自 %1 起无响应</translation>
    </message>
</context>
<context>
    <name>tovrin::TClientTableView</name>
    <message>
        <source>列</source>
        <translation>列</translation>
    </message>
</context>
<context>
    <name>tovrin::THistoryOverview</name>
    <message>
        <source>概况</source>
        <translation>概况</translation>
    </message>
    <message>
        <source>1 小时</source>
        <translation>1 小时</translation>
    </message>
    <message>
        <source>6 小时</source>
        <translation>6 小时</translation>
    </message>
    <message>
        <source>24 小时</source>
        <translation>24 小时</translation>
    </message>
    <message>
        <source>7 天</source>
        <translation>7 天</translation>
    </message>
    <message>
        <source>显示过去 %1</source>
        <translation>显示过去 %1</translation>
    </message>
    <message>
        <source>指针处</source>
        <translation>指针处</translation>
    </message>
    <message>
        <source>没有历史记录</source>
        <translation>没有历史记录</translation>
    </message>
    <message>
        <source>读取中...</source>
        <translation>读取中...</translation>
    </message>
    <message>
        <source>过去 %1: 没有记录</source>
        <translation>过去 %1: 没有记录</translation>
    </message>
    <message>
        <source>过去 %1: 平均 %2% 响应, 最少 %3 个</source>
        <translation>过去 %1: 平均 %2% 响应, 最少 %3 个</translation>
    </message>
    <message>
        <source>, 应答约 %1 ms</source>
        <translation>, 应答约 %1 ms</translation>
    </message>
    <message>
        <source>, 完成 %1 个作业</source>
        <translation>, 完成 %1 个作业</translation>
    </message>
    <message>
        <source>%1 没有记录</source>
        <translation>%1 没有记录</translation>
    </message>
    <message>
        <source>%1 响应 %2, 无响应 %3</source>
        <translation>%1 响应 %2, 无响应 %3</translation>
    </message>
    <message>
        <source>, 掉线 %1</source>
        <translation>, 掉线 %1</translation>
    </message>
    <message>
        <source>, 应答 %1 ms</source>
        <translation>, 应答 %1 ms</translation>
    </message>
    <message>
        <source>; 此 %1 分钟完成 %2 个作业</source>
        <translation>; 此 %1 分钟完成 %2 个作业</translation>
    </message>
    <message>
        <source>集群历史</source>
        <translation>集群历史</translation>
    </message>
    <message>
        <source>没有记录</source>
        <translation>没有记录</translation>
    </message>
    <message>
        <source>客户端: 响应 / 无响应</source>
        <translation>客户端: 响应 / 无响应</translation>
    </message>
    <message>
        <source>应答时间</source>
        <translation>应答时间</translation>
    </message>
    <message>
        <source>每 %1 分钟完成的作业</source>
        <translation>每 %1 分钟完成的作业</translation>
    </message>
</context>
<context>
    <name>tovrin::THistorySparklines</name>
    <message>
        <source>历史</source>
        <translation>历史</translation>
    </message>
    <message>
        <source>过去 24 小时: 没有记录</source>
        <translation>过去 24 小时: 没有记录</translation>
    </message>
    <message>
        <source>过去 24 小时: 平均 %1% 响应</source>
        <translation>过去 24 小时: 平均 %1% 响应</translation>
    </message>
    <message>
        <source>, 最多 %1 ms</source>
        <translation>, 最多 %1 ms</translation>
    </message>
    <message>
        <source>, 完成 %1 个作业</source>
        <translation>, 完成 %1 个作业</translation>
    </message>
    <message>
        <source> 响应</source>
        <translation> 响应</translation>
    </message>
    <message>
        <source> 无响应</source>
        <translation> 无响应</translation>
    </message>
    <message>
        <source>, 完成 %1</source>
        <translation>, 完成 %1</translation>
    </message>
    <message>
        <source> 没有记录</source>
        <translation> 没有记录</translation>
    </message>
</context>
<context>
    <name>tovrin::TLogPane</name>
    <message>
        <source>日志</source>
        <translation>日志</translation>
    </message>
    <message>
        <source>查找</source>
        <translation>查找</translation>
    </message>
    <message>
        <source>上一个 (Shift+Enter)</source>
        <translation>上一个 (Shift+Enter)</translation>
    </message>
    <message>
        <source>下一个 (Enter)</source>
        <translation>下一个 (Enter)</translation>
    </message>
    <message>
        <source>关闭查找 (Esc)</source>
        <translation>关闭查找 (Esc)</translation>
    </message>
    <message>
        <source>查找:</source>
        <translation>查找:</translation>
    </message>
    <message>
        <source>日志类别</source>
        <translation>日志类别</translation>
    </message>
    <message>
        <source>显示的日志行</source>
        <translation>显示的日志行</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>全部</translation>
    </message>
    <message>
        <source>指令</source>
        <translation>指令</translation>
    </message>
    <message>
        <source>客户端</source>
        <translation>客户端</translation>
    </message>
    <message>
        <source>网络</source>
        <translation>网络</translation>
    </message>
    <message>
        <source>显示:</source>
        <translation>显示:</translation>
    </message>
</context>
<context>
    <name>tovrin::TPendingLink</name>
    <message>
        <source>Commands waiting for idle clients are not kept: %1</source>
        <translation>等待空闲客户端的指令不会保存: %1</translation>
    </message>
    <message>
        <source>Commands waiting for idle clients: %1</source>
        <translation>等待空闲客户端的指令: %1</translation>
    </message>
    <message>
        <source>Command %1 waiting for %2 (%3:%4): %5</source>
        <translation>等待 %2 (%3:%4) 的指令 %1: %5</translation>
    </message>
    <message>
        <source>Command %1 waits for %2 client(s) to be idle</source>
        <translation>指令 %1 等待 %2 个客户端空闲</translation>
    </message>
    <message>
        <source>待执行的指令</source>
        <translation>待执行的指令</translation>
    </message>
    <message>
        <source>取消待执行的指令</source>
        <translation>取消待执行的指令</translation>
    </message>
    <message>
        <source>无</source>
        <translation>无</translation>
    </message>
    <message>
        <source>Pending command not cancelled: %1</source>
        <translation>待执行的指令未取消: %1</translation>
    </message>
</context>
<context>
    <name>tovrin::TfrmServerManager</name>
    <message>
        <source> 等</source>
        <translation> 等</translation>
    </message>
    <message>
        <source>选择共享的目录</source>
        <translation>选择共享的目录</translation>
    </message>
    <message>
        <source>客户端</source>
        <translation>客户端</translation>
    </message>
    <message>
        <source>空闲时</source>
        <translation>空闲时</translation>
    </message>
    <message>
        <source>每个选中的客户端在空闲时 (没有激活的工作，工作队列为 0) 收到指令</source>
        <translation>每个选中的客户端在空闲时 (没有激活的工作，工作队列为 0) 收到指令</translation>
    </message>
    <message>
        <source>日志</source>
        <translation>日志</translation>
    </message>
    <message>
        <source>显示或隐藏日志 (查找: Ctrl+F)</source>
        <translation>显示或隐藏日志 (查找: Ctrl+F)</translation>
    </message>
    <message>
        <source>指令的参数，最多 %1 个字符 (一个数据报能容纳的长度)</source>
        <translation>指令的参数，最多 %1 个字符 (一个数据报能容纳的长度)</translation>
    </message>
    <message>
        <source>Commands are signed with the key in %1</source>
        <translation>指令使用 %1 中的密钥签名</translation>
    </message>
    <message>
        <source>WARNING: %1; commands go out unsigned</source>
        <translation>警告: %1; 指令将不签名发送</translation>
    </message>
    <message>
        <source>指令 %1 已发送至 %2 个客户端</source>
        <translation>指令 %1 已发送至 %2 个客户端</translation>
    </message>
    <message>
        <source>；%1 个无法发送 (见日志)</source>
        <translation>；%1 个无法发送 (见日志)</translation>
    </message>
    <message>
        <source>已取消待执行的指令</source>
        <translation>已取消待执行的指令</translation>
    </message>
    <message>
        <source>未取消: 指令记录无法写入</source>
        <translation>未取消: 指令记录无法写入</translation>
    </message>
    <message>
        <source>Pending command not cancelled: %1</source>
        <translation>待执行的指令未取消: %1</translation>
    </message>
    <message>
        <source>%1 的警报已静默 2 小时</source>
        <translation>%1 的警报已静默 2 小时</translation>
    </message>
    <message>
        <source>未静默: %1</source>
        <translation>未静默: %1</translation>
    </message>
    <message>
        <source>参数已达上限: 最多 %1 个字符 (一个数据报)；输入未被接受 (%2 次)</source>
        <translation>参数已达上限: 最多 %1 个字符 (一个数据报)；输入未被接受 (%2 次)</translation>
    </message>
    <message>
        <source>参数已达上限: 最多 %1 个字符 (一个数据报)</source>
        <translation>参数已达上限: 最多 %1 个字符 (一个数据报)</translation>
    </message>
    <message>
        <source>没有选中的客户端: 未发送任何指令</source>
        <translation>没有选中的客户端: 未发送任何指令</translation>
    </message>
    <message>
        <source>Command %1 not sent: no client is checked</source>
        <translation>指令 %1 未发送: 没有选中的客户端</translation>
    </message>
    <message>
        <source>已取消: 未发送 %1</source>
        <translation>已取消: 未发送 %1</translation>
    </message>
    <message>
        <source>Command %1 cancelled, nothing sent</source>
        <translation>指令 %1 已取消, 未发送任何内容</translation>
    </message>
    <message>
        <source>%1 将在 %2 个客户端空闲时发送</source>
        <translation>%1 将在 %2 个客户端空闲时发送</translation>
    </message>
    <message>
        <source>未发送 %1: 指令记录无法写入</source>
        <translation>未发送 %1: 指令记录无法写入</translation>
    </message>
    <message>
        <source>Command %1 not sent: %2</source>
        <translation>指令 %1 未发送: %2</translation>
    </message>
    <message>
        <source>%1 将在空闲时发送，但不能保存</source>
        <translation>%1 将在空闲时发送，但不能保存</translation>
    </message>
    <message>
        <source>Command %1 waits for idle clients, not kept: %2</source>
        <translation>指令 %1 等待客户端空闲, 但未保存: %2</translation>
    </message>
    <message>
        <source>未添加: 参数将有 %1 个字符，超过上限 %2</source>
        <translation>未添加: 参数将有 %1 个字符，超过上限 %2</translation>
    </message>
    <message>
        <source>Not added to the parameter: &quot;%1&quot; would make it %2 characters, more than the %3 one datagram holds</source>
        <translation>未添加到参数: “%1” 将使参数达到 %2 个字符, 超过一个数据报能容纳的 %3 个</translation>
    </message>
    <message>
        <source>%1 %2 个显示的客户端 (筛选中)</source>
        <translation>%1 %2 个显示的客户端 (筛选中)</translation>
    </message>
    <message>
        <source>已取消选择</source>
        <translation>已取消选择</translation>
    </message>
    <message>
        <source>已选择</source>
        <translation>已选择</translation>
    </message>
    <message>
        <source>概况</source>
        <translation>概况</translation>
    </message>
    <message>
        <source>集群的历史: 响应的客户端, 应答时间, 完成的作业</source>
        <translation>集群的历史: 响应的客户端, 应答时间, 完成的作业</translation>
    </message>
</context>
</TS>
